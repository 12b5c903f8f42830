// A member packs to the same bytes whichever way vekpack takes it: whole on
// a pool thread (up to kPooledMemberMax) or streamed through the main
// encoder (larger ones), on any number of threads, and a member whose start
// looks packed is stored on both ways alike. The archive is read back field
// by field, as the container lays it out.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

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
    Bytes data;
};

// The one member of an archive of one file.
Member only_member(const Bytes &archive)
{
    Member m;
    size_t at = sizeof vekpack::kMagic;
    if (archive.size() < at + 2)
        return m;
    at += 6 + u16_at(archive, at);  // the main record
    if (archive.size() < at + 6)
        return m;
    size_t head_size = u16_at(archive, at);
    const size_t head = at + 6;
    if (archive.size() < head + head_size || head_size < 24)
        return m;
    uint32_t pack_size = u32_at(archive, head + 3);
    m.method = archive[head + 23];
    const size_t data = head + head_size;
    if (archive.size() < data + pack_size)
        return m;
    m.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                  archive.begin() + static_cast<std::ptrdiff_t>(data + pack_size));
    return m;
}

class PackMembers : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_reader();
        char templ[] = "/tmp/archive_pack_members.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Bytes pack_one(const Bytes &content, int threads)
    {
        const fs::path file = dir_ / "member";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        vekpack::PackOptions options;
        options.archive = (dir_ / "a.vek").string();
        options.inputs.push_back({file.string(), ""});
        options.threads = threads;
        EXPECT_EQ(vekpack::pack_archive(options), vekpack::kPackOk);
        std::ifstream in(options.archive, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
};

TEST_F(PackMembers, PooledAndStreamedMembersAgree)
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
        {"streamed text", text_bytes(pooled_max + 300000, 4), false},
        {"streamed noise", random_bytes(pooled_max + 1000, 5), true},
        {"streamed, starts packed", joined(random_bytes(probe, 6), text_bytes(pooled_max, 7)), true},
        {"streamed, text then noise", joined(text_bytes(probe, 8), random_bytes(pooled_max, 9)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vekpack::StreamEncoder fresh(vekpack::level_options(6));
        const Bytes alone = vekpack::compress_alone(fresh, c.content);
        ASSERT_EQ(alone.empty(), c.stored);
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(threads);
            Member m = only_member(pack_one(c.content, threads));
            EXPECT_EQ(m.method, c.stored ? 0 : 1);
            EXPECT_TRUE(m.data == (c.stored ? c.content : alone));
        }
        if (!alone.empty()) {
            EXPECT_TRUE(decode_member(alone, static_cast<uint32_t>(c.content.size())).data == c.content);
        }
    }
}

}  // namespace
