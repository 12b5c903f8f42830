// Corpora of files every Debian machine has, for the benches: headers of
// /usr/include with a few large libraries, documents of /usr/share/doc that
// are not packed (mostly text), and the shared libraries of /usr/lib (mostly
// machine code).
#ifndef VEK_BENCH_CORPORA_H
#define VEK_BENCH_CORPORA_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vekbench {

// The corpus as one buffer and as the files it was made of (the members a
// packer would see).
struct Corpus {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> files;  // offset, size

    void append(const std::filesystem::path &p);
    std::span<const uint8_t> file(size_t i) const
    {
        return std::span<const uint8_t>(bytes).subspan(files[i].first, files[i].second);
    }
};

// Headers first (text, repeated if the target asks for more), then the
// libraries (machine code); about target bytes.
Corpus build_corpus(size_t target);
// Documents with no zero byte in their first 4 KiB, cut at target bytes.
Corpus build_text_corpus(size_t target);
// ELF files named .so of 8 MiB at most, cut at target bytes.
Corpus build_code_corpus(size_t target);
// One of the three by name: "mixed", "text" or "code"; an empty one for
// another name.
Corpus build_named_corpus(const std::string &name, size_t target);

// The machine's load average over the last minute (-1 if unknown).
double load_average();

}  // namespace vekbench

#endif
