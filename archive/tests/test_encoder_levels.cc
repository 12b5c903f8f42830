// The streaming encoder at every level: what it emits, in whatever pieces it
// is fed, is what the decoder reads back exactly, alone and in solid order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "bit_writer.h"
#include "compress_pool.h"
#include "decoder_fixture.h"
#include "huffman.h"
#include "lz_encoder.h"
#include "vek.h"

using namespace vektest;

namespace {

class EncoderLevels : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { start_reader(); }
};

// Text with repeats near and far (beyond the window too) and a stretch of
// noise, so that literals, every kind of copy and the window's edge occur.
Bytes mixed_data(size_t n, unsigned seed)
{
    static const char *const words[] = {"lorem ", "ipsum\n", "static int ", "return 0;\n", "0x7f3a ",
                                        "\t{\n", "dictionary ", "struct member {"};
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        unsigned pick = gen() % 100;
        if (pick < 3 && b.size() > 5000) {
            size_t back = 1 + gen() % std::min<size_t>(b.size() - 1, (1u << 20) + 50000);
            size_t len = 2 + gen() % 300;
            for (size_t i = 0; i < len; i++)
                b.push_back(b[b.size() - back]);
        } else if (pick < 5) {
            for (int i = 0; i < 200; i++)
                b.push_back(static_cast<uint8_t>(gen()));
        } else {
            const char *w = words[gen() % 8];
            b.insert(b.end(), w, w + std::strlen(w));
        }
    }
    b.resize(n);
    return b;
}

// Feeds data in pieces of varying sizes and gathers what the sink receives.
Bytes encode_in_pieces(vekpack::StreamEncoder &encoder, const Bytes &data, bool refer_back, unsigned seed)
{
    Bytes packed;
    vekpack::ByteSink sink = [&](std::span<const uint8_t> bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
    std::mt19937 gen(seed);
    encoder.begin(refer_back);
    for (size_t pos = 0; pos < data.size();) {
        size_t piece = std::min<size_t>(data.size() - pos, 1 + gen() % 70000);
        encoder.feed(std::span<const uint8_t>(data).subspan(pos, piece), sink);
        pos += piece;
    }
    encoder.finish(sink);
    return packed;
}

TEST_P(EncoderLevels, MembersRoundTrip)
{
    vekpack::StreamEncoder encoder(vekpack::level_options(GetParam()));
    const std::vector<Bytes> members = {mixed_data(2600000, 1),  // more than the buffered window
                                        Bytes{}, Bytes{'x'}, Bytes(100000, 0), random_bytes(70000, 2),
                                        mixed_data(300, 3)};
    for (size_t m = 0; m < members.size(); m++) {
        Bytes packed = encode_in_pieces(encoder, members[m], false, static_cast<unsigned>(m));
        Decoded d = decode_member(packed, static_cast<uint32_t>(members[m].size()), 1, 32768);
        ASSERT_EQ(d.data.size(), members[m].size()) << "member " << m;
        EXPECT_TRUE(d.data == members[m]) << "member " << m;
        EXPECT_EQ(rd_crc, ~standard_crc(members[m])) << "member " << m;
    }
}

// In a solid archive every member continues the decoder's dictionary, so the
// encoder's copies into earlier members (stored ones too) must land on the
// same bytes.
TEST_P(EncoderLevels, SolidMembersRoundTrip)
{
    adat.solid = 1;
    vekpack::StreamEncoder encoder(vekpack::level_options(GetParam()));
    Bytes first = mixed_data(700000, 4);
    Bytes stored = random_bytes(5000, 5);
    // Copies of the stored member (noise) and of the first member's end.
    Bytes second = stored;
    second.insert(second.end(), first.end() - 8000, first.end());
    Bytes more = mixed_data(400000, 9);
    second.insert(second.end(), more.begin(), more.end());

    Bytes packed = encode_in_pieces(encoder, first, true, 6);
    EXPECT_EQ(decode_member(packed, static_cast<uint32_t>(first.size()), 1, 4096).data, first);
    encoder.append_stored(stored);
    EXPECT_EQ(decode_member(stored, static_cast<uint32_t>(stored.size()), 0, 1024).data, stored);
    packed = encode_in_pieces(encoder, second, true, 7);
    Decoded d = decode_member(packed, static_cast<uint32_t>(second.size()), 1, 4096);
    EXPECT_TRUE(d.data == second);

    // It did copy from the earlier members: alone, the noise costs its size.
    vekpack::StreamEncoder alone(vekpack::level_options(GetParam()));
    EXPECT_LT(packed.size() + 4000, encode_in_pieces(alone, second, false, 7).size());
}

// A member that may not refer back packs to the same bytes whatever the
// encoder did before (an archive is the same on any number of threads, and
// the pool reuses one encoder per thread). The members come in sizes that
// make the window slide by different amounts before and inside them, with
// the same text again so that stale chains would find something.
TEST_P(EncoderLevels, MemberBytesIgnoreHistory)
{
    const std::vector<Bytes> members = {
        mixed_data(300000, 10),  Bytes{'x'},          Bytes{},
        mixed_data(1900000, 10), random_bytes(3000, 13), mixed_data(1300000, 10),
        mixed_data(77777, 10),   Bytes(100000, 0),    mixed_data(300000, 10),
    };
    vekpack::StreamEncoder used(vekpack::level_options(GetParam()));
    for (size_t m = 0; m < members.size(); m++) {
        if (m == 4) {
            used.append_stored(members[m]);
            encode_in_pieces(used, members[m], true, 14);
        }
        vekpack::StreamEncoder fresh(vekpack::level_options(GetParam()));
        const Bytes expected = encode_in_pieces(fresh, members[m], false, 11);
        EXPECT_TRUE(encode_in_pieces(used, members[m], false, static_cast<unsigned>(m)) == expected) << "member " << m;
    }
}

// A member packed in pieces, each on an encoder that did other work before
// and joined bit to bit, is one member to the decoder: copies reach back
// into the pieces before, and the pieces are the same as fresh encoders
// make. Every piece starts with a run of zeros, which a piece would code
// with the old distance 0 if it took the decoder's recent distances for a
// fresh member's (they are the ones the piece before left).
TEST_P(EncoderLevels, PiecesJoinIntoOneMember)
{
    const vekpack::EncoderOptions options = vekpack::level_options(GetParam());
    const size_t piece = 400000;
    Bytes data;
    for (unsigned p = 0; p < 4; p++) {
        data.insert(data.end(), 1000, 0);
        Bytes text = mixed_data(piece - 1000, 20 + p % 2);  // the third piece repeats the first
        data.insert(data.end(), text.begin(), text.end());
    }
    data.resize(data.size() - 12345);  // a short last piece

    auto join = [&](vekpack::StreamEncoder &odd, vekpack::StreamEncoder &even) {
        vekpack::BitWriter joined;
        Bytes packed;
        for (size_t at = 0; at < data.size(); at += piece) {
            std::span<const uint8_t> all(data);
            uint64_t bits = (at / piece % 2 ? odd : even)
                                .compress_piece(all.first(at), all.subspan(at, std::min(piece, data.size() - at)),
                                                packed);
            joined.append(packed, bits);
        }
        return joined.finish();
    };
    vekpack::StreamEncoder used_odd(options), used_even(options);
    encode_in_pieces(used_odd, mixed_data(500000, 30), false, 1);
    used_even.append_stored(mixed_data(500000, 20));
    const Bytes packed = join(used_odd, used_even);
    Decoded d = decode_member(packed, static_cast<uint32_t>(data.size()), 1, 32768);
    EXPECT_TRUE(d.data == data);
    EXPECT_EQ(rd_crc, ~standard_crc(data));

    vekpack::StreamEncoder fresh_odd(options), fresh_even(options);
    EXPECT_TRUE(join(fresh_odd, fresh_even) == packed);
}

// Encoders on several threads at once give what one gives alone: they share
// no scratch space (the code assignment once used the decoder's globals).
TEST(EncoderThreads, ConcurrentEncodersAgree)
{
    start_reader();
    const Bytes member = mixed_data(400000, 16);
    vekpack::StreamEncoder alone(vekpack::level_options(6));
    const Bytes expected = encode_in_pieces(alone, member, false, 17);
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); t++)
        threads.emplace_back([&, t] {
            vekpack::StreamEncoder encoder(vekpack::level_options(6));
            for (int round = 0; round < 3; round++)
                results[t] = encode_in_pieces(encoder, member, false, 17);
        });
    for (auto &th : threads)
        th.join();
    for (const Bytes &r : results)
        EXPECT_TRUE(r == expected);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, EncoderLevels, ::testing::Range(1, 10));

Bytes repeated(const Bytes &piece, size_t times)
{
    Bytes b;
    for (size_t i = 0; i < times; i++)
        b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// A member whose start looks packed is stored without being compressed; the
// look at its start must not take repeated noise, or a member too short to
// judge, for packed data. Whatever is compressed decodes to the member.
TEST(PooledMembers, StartsLikePackedDataAreStored)
{
    start_reader();
    const size_t probe = vekpack::kPackedProbe;
    struct Case {
        const char *what;
        Bytes data;
        bool stored;
    };
    const Case cases[] = {
        {"noise", random_bytes(3 * probe, 20), true},
        {"noise, then text (judged by its start)", joined(random_bytes(probe, 21), mixed_data(4 * probe, 22)), true},
        {"noise repeated", repeated(random_bytes(probe / 8, 23), 24), false},
        {"text", mixed_data(3 * probe, 24), false},
        {"text, then noise", joined(mixed_data(probe, 25), random_bytes(2 * probe, 26)), false},
        {"short: noise, then its repeat", joined(random_bytes(probe / 2 - 10, 27), random_bytes(probe / 2 - 10, 27)),
         false},
    };
    vekpack::StreamEncoder encoder(vekpack::level_options(6));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packed = vekpack::compress_alone(encoder, c.data);
        EXPECT_EQ(packed.empty(), c.stored);
        if (!packed.empty()) {
            EXPECT_TRUE(decode_member(packed, static_cast<uint32_t>(c.data.size())).data == c.data);
        }
    }
}

// encode_tokens takes tokens from its caller, not from the search: one whose
// symbol no code of a block can send is refused instead of being counted
// past the block's tables (length symbol 255 lies just past the length code),
// and one whose extra bits do not fit their count instead of being cut.
TEST(EncodeTokens, SymbolsBeyondTheCodesAreRefused)
{
    struct Case {
        const char *what;
        vekpack::Token token;
    } cases[] = {
        {"length symbol 255", {256, 255, 0, 0}},
        {"length symbol 255 of a new distance", {260, 255, 0, 0}},
        {"main symbol past the main code", {VEK_MN_SYMBOLS, 0, 0, 0}},
        {"extra value wider than its count", {262, 0, 2, 1}},
        {"more extra bits than any distance class has", {281, 0, 0, 21}},
    };
    for (const Case &c : cases) {
        std::vector<vekpack::Token> tokens{vekpack::literal_token('a'), c.token};
        EXPECT_THROW(vekpack::encode_tokens(tokens), std::invalid_argument) << c.what;
    }
    // The longest length symbol the code has still goes through.
    std::vector<vekpack::Token> tokens{vekpack::literal_token('a'), vekpack::old_distance_token(0, 254 + 2)};
    EXPECT_NO_THROW(vekpack::encode_tokens(tokens));
}

// The codes are built in arrays as large as the alphabets a width list can
// send (its highest symbol takes 9 bits); a larger one is refused instead of
// being built past them.
TEST(PrefixCodes, AlphabetsBeyondAWidthListAreRefused)
{
    std::vector<uint32_t> freq(vekpack::kMaxSymbols + 1, 1);
    EXPECT_THROW(vekpack::build_code(freq), std::invalid_argument);
    EXPECT_THROW(vekpack::assign_codes(std::vector<uint8_t>(freq.size(), 9), 11), std::invalid_argument);
    freq.pop_back();
    EXPECT_EQ(vekpack::build_code(freq).widths.size(), vekpack::kMaxSymbols);
}

// Higher levels never cost size on text: each level is at least as small as
// the one below it, give or take a fraction of a percent.
TEST(EncoderLevelSizes, HigherLevelsAreSmaller)
{
    start_reader();
    Bytes data = mixed_data(600000, 8);
    size_t previous = SIZE_MAX;
    for (int level : {1, 6, 9}) {
        vekpack::StreamEncoder encoder(vekpack::level_options(level));
        size_t size = encode_in_pieces(encoder, data, false, 9).size();
        EXPECT_LE(size, previous + previous / 200) << "level " << level;
        previous = size;
    }
}

}  // namespace
