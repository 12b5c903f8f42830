// Decoding and CRC speed of the modules against zlib, in one run on one
// corpus of files every Debian machine has: headers of /usr/include and a few
// large libraries. Prints the figures and their ratios; asserts nothing.
//
//   vek_bench [MiB]   (corpus size, default 56)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lz_encoder.h"
#include "packed_source.h"
#include "vek.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kRounds = 5;
constexpr unsigned kBlock = 32768;
constexpr const char *kLibraries[] = {
    "/usr/lib/x86_64-linux-gnu/libc.so.6",       "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libm.so.6",       "/usr/lib/x86_64-linux-gnu/libgcc_s.so.1",
    "/usr/lib/x86_64-linux-gnu/libz.so.1",       "/usr/lib/x86_64-linux-gnu/libsystemd.so.0",
};

bool append_file(Bytes &corpus, const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Headers first (text), then the libraries (machine code).
Bytes build_corpus(size_t target, int &files)
{
    Bytes libs;
    for (const char *lib : kLibraries)
        files += append_file(libs, lib);
    std::vector<fs::path> headers;
    for (auto &e : fs::recursive_directory_iterator("/usr/include", fs::directory_options::skip_permission_denied))
        if (e.is_regular_file())
            headers.push_back(e.path());
    std::sort(headers.begin(), headers.end());
    Bytes corpus;
    size_t text_target = target > libs.size() ? target - libs.size() : 0;
    for (size_t round = 0; corpus.size() < text_target && !headers.empty(); round++)
        for (const fs::path &h : headers) {
            if (corpus.size() >= text_target)
                break;
            files += append_file(corpus, h);
        }
    corpus.insert(corpus.end(), libs.begin(), libs.end());
    return corpus;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of two contenders, measured in turns so that a busy moment of
// the machine does not fall on one of them only.
template <typename F, typename G>
std::pair<double, double> best_seconds(F &&f, G &&g)
{
    double best_f = 1e30, best_g = 1e30;
    for (int i = 0; i < kRounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best_f = std::min(best_f, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        g();
        best_g = std::min(best_g, seconds_since(t0));
    }
    return {best_f, best_g};
}

uint32_t vek_decode(const Bytes &packed, uint32_t size)
{
    std::memset(head, 0, sizeof head);
    t_fhead->hdr_type = 1;
    t_fhead->orig_size = size;
    t_fhead->method = 1;
    t_fhead->method_parm = 10;
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    dcpr_init_file();
    static std::vector<char> block(kBlock);
    uint64_t total = 0;
    for (int n; (n = dcpr_adds_blk(block.data(), kBlock)) > 0;)
        total += static_cast<unsigned>(n);
    vekpack::set_packed_source(nullptr);
    if (total != size)
        std::fprintf(stderr, "vek: %llu bytes instead of %u\n", static_cast<unsigned long long>(total), size);
    return ~rd_crc;
}

Bytes zlib_compress(const Bytes &data)
{
    uLongf len = compressBound(data.size());
    Bytes out(len);
    if (compress2(out.data(), &len, data.data(), data.size(), 6) != Z_OK)
        std::exit(1);
    out.resize(len);
    return out;
}

uint32_t zlib_decode(const Bytes &packed, size_t size)
{
    static std::vector<unsigned char> block(kBlock);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<unsigned char *>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    uLong crc = crc32(0, nullptr, 0);
    size_t total = 0;
    int ret;
    do {
        z.next_out = block.data();
        z.avail_out = kBlock;
        ret = inflate(&z, Z_NO_FLUSH);
        size_t n = kBlock - z.avail_out;
        total += n;
        crc = crc32(crc, block.data(), static_cast<uInt>(n));
    } while (ret == Z_OK);
    inflateEnd(&z);
    if (total != size)
        std::fprintf(stderr, "zlib: %zu bytes instead of %zu\n", total, size);
    return static_cast<uint32_t>(crc);
}

}  // namespace

int main(int argc, char **argv)
{
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 56;
    int files = 0;
    Bytes corpus = build_corpus(mib << 20, files);
    const double mb = corpus.size() / 1e6;
    std::printf("corpus: %d files, %.1f MB (/usr/include and libraries)\n", files, mb);

    vekpack::reader_setup();
    make_crctable();
    dcpr_init();

    auto t0 = std::chrono::steady_clock::now();
    Bytes vek_packed = vekpack::compress_member({}, corpus);
    double vek_pack_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    Bytes zlib_packed = zlib_compress(corpus);
    double zlib_pack_s = seconds_since(t0);
    std::printf("compressed: vek %.1f MB (%.1f%% of the corpus, %.1f s), zlib level 6 %.1f MB (%.1f%%, %.1f s)\n",
                vek_packed.size() / 1e6, 100.0 * vek_packed.size() / corpus.size(), vek_pack_s,
                zlib_packed.size() / 1e6, 100.0 * zlib_packed.size() / corpus.size(), zlib_pack_s);

    uint32_t expected = static_cast<uint32_t>(crc32(0, corpus.data(), static_cast<uInt>(corpus.size())));
    uint32_t vek_crc = 0, zlib_crc = 0;
    auto [vek_s, zlib_s] =
        best_seconds([&] { vek_crc = vek_decode(vek_packed, static_cast<uint32_t>(corpus.size())); },
                     [&] { zlib_crc = zlib_decode(zlib_packed, corpus.size()); });
    if (vek_crc != expected || zlib_crc != expected)
        std::printf("CRC MISMATCH: vek %08X zlib %08X expected %08X\n", vek_crc, zlib_crc, expected);
    std::printf("decoding (output MB/s, best of %d): vek %.0f, zlib inflate %.0f, ratio %.2f (target >= 1.20)\n",
                kRounds, mb / vek_s, mb / zlib_s, zlib_s / vek_s);

    volatile uint32_t sink = 0;
    auto [getcrc_s, crc32_s] = best_seconds(
        [&] { sink = getcrc(0xFFFFFFFFu, corpus.data(), static_cast<int>(corpus.size())); },
        [&] { sink = static_cast<uint32_t>(crc32(0, corpus.data(), static_cast<uInt>(corpus.size()))); });
    (void)sink;
    std::printf("CRC (MB/s, best of %d): getcrc %.0f, zlib crc32 %.0f, ratio %.2f (target >= 1.00)\n", kRounds,
                mb / getcrc_s, mb / crc32_s, crc32_s / getcrc_s);
    return 0;
}
