// Comments of the main header and of members, decoded in place in head.
#include <gtest/gtest.h>

#include <cstddef>

#include "bit_writer.h"
#include "container.h"
#include "decoder_fixture.h"
#include "huffman.h"

using namespace vektest;

namespace {

constexpr size_t kNameOffset = offsetof(struct vek_fhead, name);

class Comments : public ::testing::Test {
protected:
    void SetUp() override { start_reader(); }

    // A member header whose name has name_len bytes and, if the field fits,
    // the given compressed comment behind it.
    void member_with_comment(size_t name_len, const Bytes &packed, uint16_t stated_size)
    {
        std::memset(head, 'n', sizeof head);
        t_fhead->hdr_type = 1;
        t_fhead->hdr_flags = HDR_FLAG_COMMENT;
        t_fhead->name_len = static_cast<uint16_t>(name_len);
        size_t field = kNameOffset + name_len;
        if (field + 2 <= VEK_HEAD_SIZE) {
            head[field] = static_cast<uint8_t>(stated_size);
            head[field + 1] = static_cast<uint8_t>(stated_size >> 8);
            size_t room = VEK_HEAD_SIZE - field - 2;
            if (!packed.empty())
                std::memcpy(head + field + 2, packed.data(), std::min(room, packed.size()));
        }
    }

    std::string show(const char *title = "Comment:")
    {
        testing::internal::CaptureStdout();
        comment_out(title);
        return testing::internal::GetCapturedStdout();
    }
};

Bytes packed_comment(const std::string &text)
{
    return vekpack::compress_comment(bytes_of(text));
}

// A comment stream of the given symbols, with its own stated length.
Bytes comment_of_symbols(unsigned stated_length, const std::vector<uint16_t> &symbols)
{
    std::vector<uint32_t> freq(VEK_MN_SYMBOLS, 0);
    for (uint16_t s : symbols)
        freq[s]++;
    vekpack::PrefixCode code = vekpack::build_code(freq);
    vekpack::BitWriter out;
    out.put(stated_length, 15);
    vekpack::write_width_list(out, code);
    for (uint16_t s : symbols)
        code.write(out, s);
    return out.finish();
}

}  // namespace

TEST_F(Comments, HeaderWithoutTheFlagPrintsNothing)
{
    member_with_comment(4, packed_comment("hidden"), 40);
    t_fhead->hdr_flags = 0;
    EXPECT_EQ(show(), "");
}

TEST_F(Comments, EmptyCommentStandsBetweenTwoLinePairs)
{
    member_with_comment(4, {}, 0);
    EXPECT_EQ(show("Title"), "Title\n\n\n\n");
}

TEST_F(Comments, CopiesFollowThePairSums)
{
    struct Case {
        unsigned stated;
        std::vector<uint16_t> symbols;
        std::string text;
    };
    const Case cases[] = {
        {4, {0x61, 0x61, 256}, "aaaa"},                  // pair sum 0xC2 unseen: copy from 0
        {3, {0x61, 0x61, 256}, "aaa"},                   // the copy stops at the stated length
        {7, {'a', 'b', 'c', 'a', 'b', 257}, "abcabca"},  // sum of "ab" last seen at 2
    };
    for (const Case &c : cases) {
        Bytes packed = comment_of_symbols(c.stated, c.symbols);
        member_with_comment(3, packed, static_cast<uint16_t>(packed.size()));
        EXPECT_EQ(show("T"), "T\n\n" + c.text + "\n\n");
    }
}

TEST_F(Comments, PackerCommentsRoundTrip)
{
    std::string high;
    for (int i = 0; i < 600; i++)
        high += static_cast<char>(0x80 + (i * 7) % 127);  // pair sums up to 510
    const std::string texts[] = {"x", "hello archive comment hello archive",
                                 std::string(1500, '=') + "\nend", high};
    for (const std::string &text : texts) {
        Bytes packed = packed_comment(text);
        member_with_comment(4, packed, static_cast<uint16_t>(packed.size()));
        EXPECT_EQ(show("T"), "T\n\n" + text + "\n\n") << text.substr(0, 20);
    }
}

TEST_F(Comments, MainHeaderCommentFollowsTheInfo)
{
    std::vector<uint8_t> main = vekpack::main_head(false, "main comment text");
    std::memset(head, 0, sizeof head);
    std::memcpy(head, main.data(), main.size());
    EXPECT_EQ(show("Archive comment:"), "Archive comment:\n\nmain comment text\n\n");
}

// The text may not pass the end of head: it is cut to the room left.
TEST_F(Comments, LongCommentIsCutToTheRoom)
{
    std::string text(400, 'z');
    Bytes packed = packed_comment(text);
    size_t name_len = VEK_HEAD_SIZE - kNameOffset - 2 - 60;  // 60 bytes of room
    ASSERT_LT(packed.size(), 60u);
    member_with_comment(name_len, packed, static_cast<uint16_t>(packed.size()));
    EXPECT_EQ(show("T"), "T\n\n" + std::string(59, 'z') + "\n\n");
    EXPECT_EQ(head[VEK_HEAD_SIZE - 1], 0);
}

// name_len is 16-bit: a name that reaches the end of head leaves no room for
// the size field or the text, and nothing is read or written past head.
TEST_F(Comments, NameReachingTheEndOfHeadGivesAnEmptyComment)
{
    for (size_t name_len : {VEK_HEAD_SIZE - kNameOffset - 2, VEK_HEAD_SIZE - kNameOffset - 1,
                            VEK_HEAD_SIZE - kNameOffset, size_t{40000}, size_t{65535}}) {
        member_with_comment(name_len, {}, 0);
        unsigned char before[VEK_HEAD_SIZE];
        std::memcpy(before, head, sizeof head);
        EXPECT_EQ(show("T"), "T\n\n\n\n") << name_len;
        EXPECT_EQ(std::memcmp(before, head, sizeof head), 0) << name_len;
    }
}

// A width list that the table cannot take leaves the bytes as they are, cut
// at the stated length.
TEST_F(Comments, CorruptTableSkipsDecoding)
{
    vekpack::BitWriter out;
    out.put(5, 15);  // stated length
    out.put(2, 9);
    out.put(15, 4);  // base 15: widths of 16 bits
    out.put(2, 4);
    out.put(1, 3);
    out.put(1, 3);
    out.put(0, 3);
    std::vector<uint16_t> codes = vekpack::assign_codes({1, 1, 0}, 7);
    for (int i = 0; i < 3; i++)
        out.put(codes[1], 1);
    Bytes packed = out.finish();
    member_with_comment(3, packed, static_cast<uint16_t>(packed.size()));
    std::string shown = show("T");
    EXPECT_EQ(shown.size(), std::string("T\n\n").size() + std::strlen(comm) + 2);
    EXPECT_LE(std::strlen(comm), 5u);
}
