// Drives the modules over packed data in memory, as an archive reader would.
#ifndef VEK_TESTS_DECODER_FIXTURE_H
#define VEK_TESTS_DECODER_FIXTURE_H

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lz_encoder.h"
#include "packed_source.h"
#include "vek.h"

namespace vektest {

using Bytes = std::vector<uint8_t>;

// A folder of a test's own, /tmp/NAME_XXXXXX, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string &name)
    {
        std::string pattern = "/tmp/" + name + "_XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Process start-up of a reader: buffers, CRC table, dictionary, cleared errors.
inline void start_reader()
{
    vekpack::reader_setup();
    make_crctable();
    dcpr_init();
    f_err = 0;
    f_ovrall = 0;
    adat.solid = 0;
}

// Puts a member header into head.
inline void set_member_head(uint32_t orig_size, uint8_t method, uint16_t flags = 0, uint16_t method_parm = 10,
                            const std::string &name = "m")
{
    std::memset(head, 0, sizeof head);
    t_fhead->hdr_type = 1;
    t_fhead->hdr_flags = flags;
    t_fhead->orig_size = orig_size;
    t_fhead->method = method;
    t_fhead->method_parm = method_parm;
    t_fhead->name_len = static_cast<uint16_t>(name.size());
    std::memcpy(t_fhead->name, name.data(), name.size());
}

struct Decoded {
    Bytes data;
    std::vector<int> blocks;  // count of every block handed out
};

// One member through dcpr_init_file and dcpr_adds_blk until 0.
inline Decoded decode_member(std::span<const uint8_t> packed, uint32_t orig_size, uint8_t method = 1,
                             unsigned block_length = 4096, uint16_t flags = 0, uint16_t method_parm = 10)
{
    set_member_head(orig_size, method, flags, method_parm);
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    Decoded out;
    dcpr_init_file();
    if (f_err == 0) {
        std::vector<char> block(block_length);
        for (int guard = 0; guard < 1000000; guard++) {
            int n = dcpr_adds_blk(block.data(), block_length);
            if (n <= 0)
                break;
            out.blocks.push_back(n);
            out.data.insert(out.data.end(), block.begin(), block.begin() + n);
        }
    }
    vekpack::set_packed_source(nullptr);
    return out;
}

inline Bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<uint8_t>(gen());
    return b;
}

// n bytes of the given words in a random order: text with short repeats.
inline Bytes words_text(size_t n, unsigned seed, std::span<const char *const> words)
{
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[gen() % words.size()];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

inline Bytes joined(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline uint32_t standard_crc(const Bytes &b)
{
    return ~getcrc(0xFFFFFFFFu, b.data(), static_cast<int>(b.size()));
}

}  // namespace vektest

#endif
