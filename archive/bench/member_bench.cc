// The decoding speed of the module on one archive's member, in process,
// against libdeflate on the same bytes as one zlib stream: the figures that
// tools_bench.sh sets beside vekx -t on the same archive. Processor seconds,
// best of the rounds, each contender in turn.
//
//   vek_member_bench corpus KIND MIB FILE       writes a corpus of vek_bench
//                                               (mixed, text or code) to FILE
//   vek_member_bench decode ARCHIVE FILE [ROUNDS]
//       ARCHIVE holds FILE as its first member; prints
//       "module SECONDS libdeflate SECONDS bytes N"
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container.h"
#include "corpora.h"
#include "packed_source.h"
#include "vek.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kBlock = 32768;

bool read_file(const char *path, Bytes &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The first member record of an archive: its head (loaded into head) and
// its packed bytes.
struct Member {
    Bytes head;
    const uint8_t *packed = nullptr;
    size_t packed_size = 0;
};

bool first_member(const Bytes &archive, Member &m)
{
    using vekpack::get_le;
    size_t at = sizeof vekpack::kMagic;
    if (archive.size() < at || std::memcmp(archive.data(), vekpack::kMagic, at) != 0)
        return false;
    for (int record = 0; record < 2; record++) {
        if (archive.size() - at < vekpack::kRecordPrefix)
            return false;
        size_t size = get_le(archive.data() + at, 2);
        at += vekpack::kRecordPrefix;
        if (size > VEK_HEAD_SIZE || archive.size() - at < size)
            return false;
        m.head.assign(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + size));
        at += size;
    }
    if (m.head.size() < offsetof(vek_fhead, name) || m.head[0] != vekpack::kMemberType)
        return false;
    m.packed_size = get_le(m.head.data() + offsetof(vek_fhead, pack_size), 4);
    if (archive.size() - at < m.packed_size)
        return false;
    m.packed = archive.data() + at;
    return true;
}

// The member through dcpr_adds_blk, as vekx's reading thread drives it;
// true when its CRC is the stored one.
bool decode_member(const Member &m)
{
    std::memcpy(head, m.head.data(), m.head.size());
    adat.solid = 0;
    vekpack::MemorySource source({m.packed, m.packed_size});
    vekpack::set_packed_source(&source);
    f_err = 0;
    dcpr_init_file();
    static std::vector<char> block(kBlock);
    while (f_err == 0 && dcpr_adds_blk(block.data(), kBlock) > 0) {
    }
    vekpack::set_packed_source(nullptr);
    return f_err == 0 && ~rd_crc == t_fhead->file_crc;
}

int write_corpus(const char *kind, const char *mib, const char *path)
{
    vekbench::Corpus c = vekbench::build_named_corpus(kind, std::strtoul(mib, nullptr, 10) << 20);
    if (c.bytes.empty()) {
        std::fprintf(stderr, "vek_member_bench: no corpus \"%s\" (mixed, text or code)\n", kind);
        return 2;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "vek_member_bench: %s: cannot write\n", path);
        return 1;
    }
    return 0;
}

int time_decoding(const char *archive_path, const char *file_path, int rounds)
{
    Bytes archive, file;
    Member m;
    if (!read_file(archive_path, archive) || !first_member(archive, m)) {
        std::fprintf(stderr, "vek_member_bench: %s: not an archive with a member\n", archive_path);
        return 1;
    }
    if (!read_file(file_path, file)) {
        std::fprintf(stderr, "vek_member_bench: %s: cannot read\n", file_path);
        return 1;
    }
    uLongf zlen = compressBound(file.size());
    Bytes zlib_packed(zlen);
    if (compress2(zlib_packed.data(), &zlen, file.data(), file.size(), 6) != Z_OK)
        return 1;
    zlib_packed.resize(zlen);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size())));

    vekpack::reader_setup();
    make_crctable();
    dcpr_init();
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    Bytes whole(file.size());
    double best_module = 1e30, best_ld = 1e30;
    bool ok = true;
    for (int r = 0; r < rounds; r++) {
        double t0 = cpu_seconds();
        ok = decode_member(m) && ok;
        best_module = std::min(best_module, cpu_seconds() - t0);
        t0 = cpu_seconds();
        size_t got = 0;
        ok = libdeflate_zlib_decompress(ld, zlib_packed.data(), zlib_packed.size(), whole.data(), whole.size(),
                                        &got) == LIBDEFLATE_SUCCESS &&
             got == whole.size() && libdeflate_crc32(0, whole.data(), whole.size()) == expected && ok;
        best_ld = std::min(best_ld, cpu_seconds() - t0);
    }
    libdeflate_free_decompressor(ld);
    if (!ok || t_fhead->orig_size != file.size()) {
        std::fprintf(stderr, "vek_member_bench: the member or libdeflate's output is not %s\n", file_path);
        return 1;
    }
    std::printf("module %.4f libdeflate %.4f bytes %zu\n", best_module, best_ld, file.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "corpus") == 0)
        return write_corpus(argv[2], argv[3], argv[4]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "decode") == 0)
        return time_decoding(argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 20);
    std::fprintf(stderr, "usage: vek_member_bench corpus KIND MIB FILE\n"
                         "       vek_member_bench decode ARCHIVE FILE [ROUNDS]\n");
    return 4;
}
