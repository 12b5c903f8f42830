// A member packs to the same bytes on any number of threads, whichever way
// vekpack takes it: whole on a pool thread or on the thread that reads and
// writes (up to kPooledMemberMax), or in pieces on all of them (larger
// ones); a member whose start looks packed is stored both ways alike. The
// archive is read back field by field, as the container lays it out.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "compress_pool.h"
#include "container.h"
#include "decoder_fixture.h"
#include "pack.h"

using namespace vektest;
namespace fs = std::filesystem;

namespace {

Bytes text_bytes(size_t n, unsigned seed)
{
    static const char *const words[] = {"member ", "stream ", "pool ", "window\n", "{ }\n", "0x1f "};
    return words_text(n, seed, words);
}

uint32_t u32_at(const Bytes &b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

size_t u16_at(const Bytes &b, size_t at)
{
    return size_t{b[at]} | size_t{b[at + 1]} << 8;
}

struct Member {
    uint8_t method = 0xFF;
    uint32_t orig_size = 0;
    std::string name;
    Bytes data;
};

// The members of an archive, in order; an archive cut short ends the list.
std::vector<Member> members_of(const Bytes &archive)
{
    std::vector<Member> members;
    size_t at = sizeof vekpack::kMagic;
    if (archive.size() < at + 2)
        return members;
    at += 6 + u16_at(archive, at);  // the main record
    while (archive.size() >= at + 6) {
        size_t head_size = u16_at(archive, at);
        const size_t head = at + 6;
        if (archive.size() < head + head_size || head_size < 28)
            break;
        Member m;
        uint32_t pack_size = u32_at(archive, head + 3);
        m.orig_size = u32_at(archive, head + 7);
        m.method = archive[head + 23];
        size_t name_len = std::min(u16_at(archive, head + 26), head_size - 28);
        m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(head + 28),
                      archive.begin() + static_cast<std::ptrdiff_t>(head + 28 + name_len));
        const size_t data = head + head_size;
        if (archive.size() < data + pack_size)
            break;
        m.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                      archive.begin() + static_cast<std::ptrdiff_t>(data + pack_size));
        members.push_back(std::move(m));
        at = data + pack_size;
    }
    return members;
}

// The one member of an archive of one file.
Member only_member(const Bytes &archive)
{
    std::vector<Member> members = members_of(archive);
    return members.size() == 1 ? members[0] : Member{};
}

// What a member holds once decoded (stored ones as they are).
Bytes content_of(const Member &m)
{
    return m.method == 0 ? m.data : decode_member(m.data, m.orig_size).data;
}

Bytes read_bytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PackMembers : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_reader();
    }

    void write(const fs::path &file, const Bytes &content)
    {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
    }

    Bytes pack(const fs::path &input, int threads, int level = 6, int status = vekpack::kPackOk)
    {
        vekpack::PackOptions options;
        options.archive = (dir_ / "a.vek").string();
        options.inputs.push_back({input.string(), ""});
        options.threads = threads;
        options.level = level;
        EXPECT_EQ(vekpack::pack_archive(options), status);
        return read_bytes(options.archive);
    }

    Bytes pack_one(const Bytes &content, int threads)
    {
        write(dir_ / "member", content);
        return pack(dir_ / "member", threads);
    }

    TempDir temp_{"archive_pack_members"};
    const fs::path dir_ = temp_.path();
};

TEST_F(PackMembers, PooledAndPiecedMembersAgree)
{
    const size_t pooled_max = vekpack::kPooledMemberMax;
    const size_t probe = vekpack::kPackedProbe;
    struct Case {
        const char *what;
        Bytes content;
        bool stored;
    };
    const Case cases[] = {
        {"pooled text", text_bytes(pooled_max / 3, 1), false},
        {"pooled, starts packed", joined(random_bytes(probe, 2), text_bytes(pooled_max / 3, 3)), true},
        {"long text", text_bytes(pooled_max + 300000, 4), false},
        {"long noise", random_bytes(pooled_max + 1000, 5), true},
        {"long, starts packed", joined(random_bytes(probe, 6), text_bytes(pooled_max, 7)), true},
        {"long, text then noise", joined(text_bytes(probe, 8), random_bytes(pooled_max, 9)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes expected;
        if (c.content.size() <= pooled_max) {
            vekpack::StreamEncoder fresh(vekpack::level_options(6));
            expected = vekpack::compress_alone(fresh, c.content);
        } else if (!c.stored) {
            // As vekpack's pool packs it, on one encoder here.
            vekpack::StreamEncoder encoder(vekpack::level_options(6));
            expected = vekpack::compress_in_pieces(encoder, c.content, vekpack::kPieceBytes);
        }
        if (!c.stored) {
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(decode_member(expected, static_cast<uint32_t>(c.content.size())).data == c.content);
        }
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(threads);
            Member m = only_member(pack_one(c.content, threads));
            EXPECT_EQ(m.method, c.stored ? 0 : 1);
            EXPECT_TRUE(m.data == (c.stored ? c.content : expected));
        }
    }
}

// Bytes each drawn from the first `values` byte values: for fewer than 240,
// below the entropy at which a member's start counts as packed, yet packing
// makes them hardly smaller.
Bytes drawn_from(size_t n, unsigned values, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<uint8_t>(gen() % values);
    return b;
}

// Many members of mixed sizes, more of them than may be in flight at once:
// the pool compresses the largest first and reuses the buffers of written
// members for later, smaller and larger ones, and long members' pieces are
// queued among them; yet every member is written in order with its own
// bytes, the same for any number of threads.
TEST_F(PackMembers, ManyMembersKeepTheirOrderAndBytes)
{
    enum Kind { Text, Noise, NotSmaller };
    struct Case {
        size_t size;
        Kind kind;
    };
    const size_t long_size = vekpack::kPooledMemberMax + 1;
    const Case cases[] = {
        {0, Text}, {1, Text}, {700, Text}, {3 << 20, Text}, {100, Noise}, {200000, Text}, {2 << 20, Text},
        {40, Text}, {3 << 20, Text}, {1 << 20, Noise}, {64 << 10, Text}, {(64 << 10) + 1, Text}, {3, Text},
        // More than kPooledInFlight before the first long member.
        {long_size + (1 << 20), Text}, {(3 << 20) + 7, Noise}, {9, Text},
        // Long members back to back: one whose pieces together are not
        // smaller, stored after all, and written from its file again while
        // the members after it wait; then one in pieces.
        {long_size, NotSmaller}, {long_size + (2 << 20), Text}, {10, Text}, {long_size, Noise}, {5, Text},
    };
    // Names that sort as the members were made.
    auto member_name = [](size_t i) { return (i < 10 ? "m0" : "m") + std::to_string(i); };
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree);
    std::vector<Bytes> contents;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        const unsigned seed = static_cast<unsigned>(i);
        // Noise is stored, as the pool hands back no packed bytes for it.
        contents.push_back(c.kind == Text    ? text_bytes(c.size, seed)
                           : c.kind == Noise ? random_bytes(c.size, seed)
                                             : joined(drawn_from(vekpack::kPackedProbe, 230, seed),
                                                      random_bytes(c.size - vekpack::kPackedProbe, seed + 100)));
        write(tree / member_name(i), contents.back());
    }
    Bytes first;
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        const Bytes archive = pack(tree, threads, 1);
        if (first.empty())
            first = archive;
        EXPECT_TRUE(archive == first);
        std::vector<Member> members = members_of(archive);
        ASSERT_EQ(members.size(), std::size(cases) + 1);  // the directory first
        for (size_t i = 0; i < std::size(cases); i++) {
            SCOPED_TRACE(i);
            const Member &m = members[i + 1];
            EXPECT_TRUE(m.name.ends_with("tree\\" + member_name(i))) << m.name;
            if (cases[i].kind != Text) {
                EXPECT_EQ(m.method, 0);
            } else if (cases[i].size >= 700) {
                EXPECT_EQ(m.method, 1);
            }
            EXPECT_TRUE(content_of(m) == contents[i]);
        }
    }
}

// A file that holds fewer bytes than its size said (as files of /sys do: they
// claim a page and give a line) is packed as far as it was read, with a
// warning and status 1, on any number of threads.
TEST_F(PackMembers, FileShorterThanItsSizeIsPackedAsRead)
{
    const fs::path sys_file = "/sys/kernel/mm/transparent_hugepage/enabled";
    const Bytes content = read_bytes(sys_file);
    struct stat st;
    if (content.empty() || stat(sys_file.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) <= content.size())
        GTEST_SKIP() << sys_file << " does not claim more than it holds here";
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        testing::internal::CaptureStderr();
        Member m = only_member(pack(sys_file, threads, 6, vekpack::kPackLeftOut));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("shrank while being packed; packed as far as it was read"), std::string::npos) << err;
        EXPECT_EQ(m.orig_size, content.size());
        EXPECT_TRUE(content_of(m) == content);
    }
}

}  // namespace
