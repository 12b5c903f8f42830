#include "corpora.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace vekbench {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char *kLibraries[] = {
    "/usr/lib/x86_64-linux-gnu/libc.so.6",       "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libm.so.6",       "/usr/lib/x86_64-linux-gnu/libgcc_s.so.1",
    "/usr/lib/x86_64-linux-gnu/libz.so.1",       "/usr/lib/x86_64-linux-gnu/libsystemd.so.0",
};

// Files under dir that keep(path, first bytes) accepts, in name order, until
// the corpus holds target bytes; each file no larger than most.
Corpus corpus_of_files(const char *dir, size_t target, size_t most,
                       const std::function<bool(const std::string &, const Bytes &)> &keep)
{
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) <= most)
            paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    Corpus corpus;
    for (const fs::path &p : paths) {
        if (corpus.bytes.size() >= target)
            break;
        Bytes first(4096);
        std::ifstream in(p, std::ios::binary);
        in.read(reinterpret_cast<char *>(first.data()), static_cast<std::streamsize>(first.size()));
        first.resize(static_cast<size_t>(in.gcount()));
        if (!first.empty() && keep(p.string(), first))
            corpus.append(p);
    }
    if (corpus.bytes.size() > target) {
        corpus.bytes.resize(target);
        auto &last = corpus.files.back();
        last.second = target - last.first;
    }
    return corpus;
}

}  // namespace

void Corpus::append(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return;
    size_t start = bytes.size();
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.emplace_back(start, bytes.size() - start);
}

// Headers first (text, repeated if the target asks for more), then the
// libraries (machine code).
Corpus build_corpus(size_t target)
{
    Corpus corpus;
    size_t libs = 0;
    for (const char *lib : kLibraries)
        libs += fs::exists(lib) ? fs::file_size(lib) : 0;
    std::vector<fs::path> headers;
    for (auto &e : fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied))
        if (e.is_regular_file())
            headers.push_back(e.path());
    std::sort(headers.begin(), headers.end());
    size_t text_target = target > libs ? target - libs : 0;
    while (corpus.bytes.size() < text_target && !headers.empty())
        for (const fs::path &h : headers) {
            if (corpus.bytes.size() >= text_target)
                break;
            corpus.append(h);
        }
    for (const char *lib : kLibraries)
        corpus.append(lib);
    return corpus;
}

// Mostly text: documents that are not packed (packed data is close to
// random, and 4 KiB of it all but surely hold a zero byte).
Corpus build_text_corpus(size_t target)
{
    return corpus_of_files("/usr/share/doc", target, size_t{4} << 20, [](const std::string &, const Bytes &first) {
        return std::find(first.begin(), first.end(), 0) == first.end();
    });
}

// Mostly machine code: shared libraries (ELF files named .so), none larger
// than 8 MiB, so that one of them cannot make the whole corpus.
Corpus build_code_corpus(size_t target)
{
    return corpus_of_files("/usr/lib/x86_64-linux-gnu", target, size_t{8} << 20,
                           [](const std::string &name, const Bytes &first) {
                               return name.find(".so") != std::string::npos && first.size() >= 4 &&
                                      std::memcmp(first.data(), "\x7f" "ELF", 4) == 0;
                           });
}

Corpus build_named_corpus(const std::string &name, size_t target)
{
    if (name == "mixed")
        return build_corpus(target);
    if (name == "text")
        return build_text_corpus(target);
    if (name == "code")
        return build_code_corpus(target);
    return {};
}

double load_average()
{
    double load[3] = {};
    return getloadavg(load, 3) < 0 ? -1 : load[0];
}

}  // namespace vekbench
