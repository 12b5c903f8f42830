// The bit reader, the code tables, the LZ77 decoder and the CRC.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "bit_writer.h"
#include "decoder_fixture.h"
#include "huffman.h"

using namespace vektest;
using vekpack::BitWriter;
using vekpack::Token;

namespace {

class Decoder : public ::testing::Test {
protected:
    void SetUp() override { start_reader(); }
};

// Text-like data with repeats near and far, so that every kind of copy occurs.
Bytes text_like(size_t n, unsigned seed)
{
    static const char *const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "dictionary ",
                                        "window ", "0123456789", "struct vek_fhead ", "\t}\n"};
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        if (gen() % 50 == 0 && b.size() > 1000) {
            size_t back = 1 + gen() % std::min<size_t>(b.size() - 1, 300000);
            size_t len = 3 + gen() % 200;
            for (size_t i = 0; i < len; i++)
                b.push_back(b[b.size() - back]);
        } else {
            const char *w = words[gen() % 9];
            b.insert(b.end(), w, w + std::strlen(w));
        }
    }
    b.resize(n);
    return b;
}

// The written bits as the bit buffer, the bit reader at their start.
void start_bits(BitWriter &out)
{
    Bytes packed = out.finish();
    packed.resize(VEK_BUF_RD_WORDS * 4);
    std::memcpy(buf_rd, packed.data(), packed.size());
    code_rd = buf_rd[0];
    rpos = bits_rd = 0;
}

Bytes literals(const Bytes &data, std::vector<Token> &tokens)
{
    for (uint8_t c : data)
        tokens.push_back(vekpack::literal_token(c));
    return data;
}

// Codes as strings of bits, read back from a built table: the symbol's first
// entry is its code value shifted up to the table width.
std::map<int, std::string> codes_in_table(const std::vector<uint8_t> &widths_after, const uint16_t *table, int t,
                                          const std::vector<uint8_t> &widths_sent)
{
    std::map<int, std::string> codes;
    for (size_t s = 0; s < widths_sent.size(); s++) {
        int w = widths_sent[s];
        if (w == 0 || w > t)
            continue;
        for (int v = 0; v < (1 << w); v++) {
            if (table[v << (t - w)] == s && widths_after[s] == w) {
                std::string bits;
                for (int b = w - 1; b >= 0; b--)
                    bits += ((v >> b) & 1) ? '1' : '0';
                codes[static_cast<int>(s)] = bits;
                break;
            }
        }
    }
    return codes;
}

}  // namespace

TEST_F(Decoder, WindowAfterSkipSpansTwoWords)
{
    Bytes packed = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80};
    std::memcpy(buf_rd, packed.data(), packed.size());
    code_rd = buf_rd[0];
    rpos = bits_rd = 0;
    EXPECT_EQ(code_rd, 0x12345678u);
    skip_bits(4);
    EXPECT_EQ(code_rd, 0x23456788u);
    EXPECT_EQ(rpos, 0);
    EXPECT_EQ(bits_rd, 4);
}

// Skipping through several refills shows the same window as reading the
// packed data from one long buffer.
TEST_F(Decoder, RefillKeepsTheWindowContinuous)
{
    Bytes packed = random_bytes(40000, 7);
    auto reference = [&](uint64_t bit) {
        uint32_t w = 0;
        for (int i = 0; i < 32; i++) {
            uint64_t b = bit + static_cast<uint64_t>(i);
            size_t word = b / 32;
            uint32_t value = 0;
            std::memcpy(&value, &packed[word * 4], 4);
            w = (w << 1) | ((value >> (31 - b % 32)) & 1);
        }
        return w;
    };
    set_member_head(1000, 1);
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    dcpr_init_file();
    std::mt19937 gen(3);
    uint64_t bit = 0;
    int refills = 0;
    while (bit + 64 < packed.size() * 8 - 64) {
        int n = static_cast<int>(gen() % 32);
        int before = rpos;
        skip_bits(n);
        bit += static_cast<uint64_t>(n);
        refills += rpos < before;
        ASSERT_EQ(code_rd, reference(bit)) << "at bit " << bit;
        ASSERT_LE(rpos, 1021);
    }
    EXPECT_GE(refills, 8);
    vekpack::set_packed_source(nullptr);
}

struct CodeCase {
    std::vector<uint8_t> widths;
    std::map<int, std::string> codes;
};

TEST_F(Decoder, TableConstructionAssignsTheFormatsCodes)
{
    const std::vector<CodeCase> cases = {
        {{1, 2, 2}, {{0, "0"}, {1, "10"}, {2, "11"}}},
        {{2, 2, 1}, {{2, "0"}, {1, "10"}, {0, "11"}}},
        {{2, 2, 2, 2}, {{0, "00"}, {1, "01"}, {2, "10"}, {3, "11"}}},
        {{3, 3, 2, 2, 2}, {{2, "00"}, {4, "01"}, {3, "10"}, {1, "110"}, {0, "111"}}},
        {{3, 3, 3, 3, 3, 3, 3, 3},
         {{3, "000"}, {2, "001"}, {1, "010"}, {0, "011"}, {7, "100"}, {6, "101"}, {5, "110"}, {4, "111"}}},
        {{1, 1, 1}, {{0, "0"}, {1, "1"}}},
    };
    for (const CodeCase &c : cases) {
        std::vector<uint8_t> widths(c.widths);
        widths.resize(VEK_MN_SYMBOLS + 1);
        uint16_t table[2048];
        ASSERT_EQ(makecode(11, static_cast<int>(c.widths.size()) - 1, widths.data(), table), 1);
        EXPECT_EQ(codes_in_table(widths, table, 11, c.widths), c.codes) << "widths of size " << c.widths.size();
        // The packer derives its codes the same way.
        std::vector<uint16_t> codes = vekpack::assign_codes(c.widths, 11);
        for (auto [symbol, bits] : c.codes)
            EXPECT_EQ(codes[static_cast<size_t>(symbol)], std::stoi(bits, nullptr, 2));
    }
}

TEST_F(Decoder, TableConstructionDegenerateCases)
{
    uint16_t table[2048];
    // No width at all: the last symbol fills the table and decodes with width 1.
    std::vector<uint8_t> none(VEK_MN_SYMBOLS + 1, 0);
    ASSERT_EQ(makecode(11, 3, none.data(), table), 1);
    EXPECT_TRUE(std::all_of(table, table + 2048, [](uint16_t s) { return s == 3; }));
    EXPECT_EQ(none[3], 1);

    // One width 5: entries 0 to 63, the rest keep what they held.
    std::vector<uint8_t> single(VEK_MN_SYMBOLS + 1, 0);
    single[6] = 5;
    std::fill(table, table + 2048, 0xBEEF);
    ASSERT_EQ(makecode(11, 9, single.data(), table), 1);
    EXPECT_TRUE(std::all_of(table, table + 64, [](uint16_t s) { return s == 6; }));
    EXPECT_TRUE(std::all_of(table + 64, table + 2048, [](uint16_t s) { return s == 0xBEEF; }));
    EXPECT_EQ(single[6], 1);

    // A width above the table width fails and ends the block ...
    std::vector<uint8_t> too_long = {1, 2, 12};
    too_long.resize(VEK_MN_SYMBOLS + 1);
    dcpr_do = 0;
    dcpr_do_max = 1234;
    EXPECT_EQ(makecode(11, 2, too_long.data(), table), 0);
    EXPECT_EQ(dcpr_do, 1234);
    // ... unless the table is full before that symbol's turn.
    std::vector<uint8_t> full_first = {1, 1, 12};
    full_first.resize(VEK_MN_SYMBOLS + 1);
    EXPECT_EQ(makecode(11, 2, full_first.data(), table), 1);
}

TEST_F(Decoder, WidthListWithoutDifferenceSymbolsIsAllRuns)
{
    BitWriter out;
    out.put(5, 9);  // highest
    out.put(3, 4);  // base
    out.put(0, 4);  // last = 0: only the run symbol
    out.put(2, 3);  // its width (decodes with width 1 all the same)
    out.put(0, 1);  // run symbol
    out.put(2, 4);  // 6 zeros
    start_bits(out);
    ASSERT_EQ(read_wd(11, dcpr_code_mn, dcpr_wd_mn, VEK_MN_SYMBOLS), 1);
    uint16_t s = dcpr_code_mn[0];
    EXPECT_TRUE(std::all_of(dcpr_code_mn, dcpr_code_mn + 2048, [&](uint16_t e) { return e == s; }));
    EXPECT_LE(s, 5);
    EXPECT_EQ(dcpr_wd_mn[s], 1);
    EXPECT_EQ(bits_rd, 9 + 4 + 4 + 3 + 1 + 4);
}

// A highest index of 300 is taken as 282: 283 widths are read, and symbol
// 282 gets a code of its own.
TEST_F(Decoder, WidthListHighestIsClampedToTheAlphabet)
{
    BitWriter list;
    list.put(300, 9);
    list.put(8, 4);
    list.put(2, 4);
    list.put(1, 3);
    list.put(1, 3);
    list.put(0, 3);
    // width code: 0 = difference 0, 1 = difference 1, 2 = run (unused)
    std::vector<uint16_t> codes3 = vekpack::assign_codes({1, 1, 0}, 7);
    list.put(codes3[1], 1);  // difference 1: value 1, width 9
    for (int i = 1; i <= 282; i++)
        list.put(codes3[0], 1);  // difference 0: same width
    list.put(0x5A5A, 15);
    start_bits(list);
    ASSERT_EQ(read_wd(11, dcpr_code_mn, dcpr_wd_mn, VEK_MN_SYMBOLS), 1);
    EXPECT_EQ(code_rd >> 17, 0x5A5Au);  // exactly 283 widths were read
    EXPECT_EQ(dcpr_wd_mn[0], 9);
    EXPECT_EQ(dcpr_wd_mn[282], 9);
    EXPECT_EQ(std::count(dcpr_code_mn, dcpr_code_mn + 2048, 282), 4);
}

TEST_F(Decoder, FirstCopyRepeatsTheLiteral)
{
    Token copy = vekpack::old_distance_token(0, 5);
    ASSERT_EQ(copy.symbol, 256);
    ASSERT_EQ(copy.length_symbol, 3);
    std::vector<Token> tokens = {vekpack::literal_token(0x61), copy};
    Decoded d = decode_member(vekpack::encode_tokens(tokens), 6);
    EXPECT_EQ(d.data, Bytes(6, 0x61));
    EXPECT_EQ(d.blocks, std::vector<int>{6});
}

// The ring starts cleared: a damaged stream that copies from before the
// member's start gets zeros, never leftovers of memory.
TEST_F(Decoder, CopiesFromBeforeTheStartReadTheClearedRing)
{
    std::vector<Token> tokens = {vekpack::new_distance_token(1000, 5), vekpack::literal_token('z')};
    Decoded d = decode_member(vekpack::encode_tokens(tokens), 6);
    EXPECT_EQ(d.data, (Bytes{0, 0, 0, 0, 0, 'z'}));
}

// The cells beyond the alphabets make main symbol 282 (class 22, 21 extra
// bits) and length symbol 255 decodable: the copy is 259 bytes from 2^21 + 1
// back, which in the 2^20 ring is the byte just written.
TEST_F(Decoder, HighestCellsDecodeWithDefinedResults)
{
    std::vector<uint32_t> main_freq(VEK_MN_SYMBOLS + 1, 0), length_freq(VEK_LG_SYMBOLS + 1, 0);
    main_freq['a'] = main_freq[282] = 1;
    length_freq[0] = length_freq[255] = 1;
    vekpack::PrefixCode main_code = vekpack::build_code(main_freq);
    vekpack::PrefixCode length_code = vekpack::build_code(length_freq);
    BitWriter out;
    vekpack::write_width_list(out, main_code);
    vekpack::write_width_list(out, length_code);
    out.put(2, 15);
    main_code.write(out, 'a');
    main_code.write(out, 282);
    out.put(0, 21);
    length_code.write(out, 255);
    Decoded d = decode_member(out.finish(), 260);
    EXPECT_EQ(d.data, Bytes(260, 'a'));
    EXPECT_EQ(dcpr_olddist[dcpr_oldnum], 1u << 21);
}

TEST_F(Decoder, OldDistancesMoveToTheFront)
{
    std::vector<Token> tokens;
    Bytes expected = literals(random_bytes(64, 1), tokens);
    auto copy = [&](uint32_t d, unsigned len) {
        for (unsigned i = 0; i < len; i++)
            expected.push_back(expected[expected.size() - d - 1]);
    };
    for (uint32_t d : {10u, 20u, 30u, 40u}) {
        tokens.push_back(vekpack::new_distance_token(d, 3));
        copy(d, 3);
    }
    tokens.push_back(vekpack::old_distance_token(2, 4));  // reuses 20
    copy(20, 4);
    tokens.push_back(vekpack::old_distance_token(0, 2));  // 20 again, list unchanged
    copy(20, 2);
    Decoded d = decode_member(vekpack::encode_tokens(tokens), static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(d.data, expected);
    std::vector<uint32_t> list;
    for (int n = 0; n < 4; n++)
        list.push_back(dcpr_olddist[(dcpr_oldnum - n) & 3]);
    EXPECT_EQ(list, (std::vector<uint32_t>{20, 40, 30, 10}));
}

TEST_F(Decoder, CopyLengthBasesAndExtraBits)
{
    std::vector<Token> tokens;
    Bytes expected = literals(random_bytes(9000, 2), tokens);
    struct Case {
        uint32_t d;
        unsigned base;
        int extra_bits;
    };
    for (Case c : {Case{2, 2, 1}, Case{3, 2, 1}, Case{255, 2, 7}, Case{256, 3, 8}, Case{8191, 3, 12},
                   Case{8192, 4, 13}, Case{1u << 20, 4, 20}}) {
        Token t = vekpack::new_distance_token(c.d, c.base);
        EXPECT_EQ(t.length_symbol, 0) << c.d;
        EXPECT_EQ(t.extra_bits, c.extra_bits) << c.d;
        tokens.push_back(t);
        // Before the ring has wrapped, a distance beyond it reads the cleared
        // ring, or here, for 2^20, the byte just written.
        for (unsigned i = 0; i < c.base; i++) {
            size_t back = c.d + 1;
            expected.push_back(back <= expected.size() ? expected[expected.size() - back]
                               : back == (1u << 20) + 1 ? expected.back()
                                                        : 0);
        }
        tokens.push_back(vekpack::literal_token('#'));
        expected.push_back('#');
    }
    Decoded d = decode_member(vekpack::encode_tokens(tokens), static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(d.data, expected);
}

// Random streams of every kind of symbol against a byte-at-a-time model of
// the dictionary: literals, new distances near and far (overlapping copies
// included) and old distances, with every copy length.
TEST_F(Decoder, RandomTokenStreamsMatchAByteModel)
{
    std::mt19937 gen(15);
    std::vector<Token> tokens;
    Bytes model;
    std::vector<uint32_t> recent(4, 0);
    auto copy = [&](uint32_t d, unsigned len) {
        for (unsigned i = 0; i < len; i++)
            model.push_back(model[model.size() - d - 1]);
    };
    while (tokens.size() < 40000) {
        unsigned kind = gen() % 4;
        if (kind == 0 || model.size() < 300) {
            uint8_t c = static_cast<uint8_t>(gen() % 7 == 0 ? gen() : 'a' + gen() % 4);
            tokens.push_back(vekpack::literal_token(c));
            model.push_back(c);
            continue;
        }
        if (kind == 1 && recent[0] + 1 <= model.size()) {
            int n = static_cast<int>(gen() % 4);
            uint32_t d = recent[static_cast<size_t>(n)];
            if (d + 1 > model.size())
                continue;
            unsigned len = vekpack::old_distance_base(n) + gen() % 255;
            tokens.push_back(vekpack::old_distance_token(n, len));
            recent.erase(recent.begin() + n);
            recent.insert(recent.begin(), d);
            copy(d, len);
            continue;
        }
        uint32_t limit = static_cast<uint32_t>(std::min<size_t>(model.size(), 1u << 20));
        uint32_t d = gen() % 3 == 0 ? gen() % 8 : gen() % limit;
        unsigned len = vekpack::new_distance_base(d) + (gen() % 2 ? gen() % 255 : gen() % 12);
        tokens.push_back(vekpack::new_distance_token(d, len));
        recent.insert(recent.begin(), d);
        recent.pop_back();
        copy(d, len);
    }
    Bytes packed = vekpack::encode_tokens(tokens, 5000);
    for (unsigned length : {300u, 4096u, 32768u}) {
        Decoded d = decode_member(packed, static_cast<uint32_t>(model.size()), 1, length);
        ASSERT_EQ(d.data.size(), model.size()) << length;
        EXPECT_TRUE(d.data == model) << length;
    }
}

TEST_F(Decoder, BlocksStayWithinTheMargin)
{
    Bytes data = text_like(300000, 4);
    Bytes packed = vekpack::compress_member({}, data);
    ASSERT_GT(packed.size(), 3 * 4096u);  // several refills
    Decoded d = decode_member(packed, static_cast<uint32_t>(data.size()), 1, 4096);
    EXPECT_EQ(d.data, data);
    ASSERT_GT(d.blocks.size(), 10u);
    for (size_t i = 0; i + 1 < d.blocks.size(); i++) {
        EXPECT_GE(d.blocks[i], 4096 - 259);
        EXPECT_LE(d.blocks[i], 4096 - 2);
    }
    EXPECT_EQ(rd_crc, ~standard_crc(data));

    // The same member read with other block lengths gives the same bytes.
    for (unsigned length : {260u, 1000u, 32768u})
        EXPECT_EQ(decode_member(packed, static_cast<uint32_t>(data.size()), 1, length).data, data) << length;
}

TEST_F(Decoder, ShortMemberIsOneBlock)
{
    Bytes data = text_like(100, 5);
    Decoded d = decode_member(vekpack::compress_member({}, data), 100, 1, 4096);
    EXPECT_EQ(d.blocks, std::vector<int>{100});
    EXPECT_EQ(d.data, data);
}

TEST_F(Decoder, StoredMemberGoesThroughTheDictionary)
{
    Bytes data = random_bytes(3000, 6);
    Decoded d = decode_member(data, 3000, 0, 1024);
    EXPECT_EQ(d.blocks, (std::vector<int>{1024, 1024, 952}));
    EXPECT_EQ(d.data, data);
    EXPECT_EQ(Bytes(dcpr_text, dcpr_text + 3000), data);
    EXPECT_EQ(rd_crc, ~standard_crc(data));

    // In a solid archive the next member copies from it.
    adat.solid = 1;
    Bytes next = data;
    std::reverse(next.begin(), next.begin() + 500);
    Decoded d2 = decode_member(vekpack::compress_member(data, next), static_cast<uint32_t>(next.size()));
    EXPECT_EQ(d2.data, next);
}

TEST_F(Decoder, SolidOutputWrapsTheRing)
{
    adat.solid = 1;
    Bytes first = random_bytes((1u << 20) - 3000, 8);
    decode_member(first, static_cast<uint32_t>(first.size()), 0, 32768);
    Bytes second = text_like(20000, 9);
    second.insert(second.end(), first.end() - 5000, first.end());  // copies from the first member
    Decoded d = decode_member(vekpack::compress_member(first, second), static_cast<uint32_t>(second.size()), 1,
                              4096);
    EXPECT_EQ(d.data, second);
    EXPECT_EQ(rd_crc, ~standard_crc(second));
}

// A distance just short of the ring size puts the source a few bytes ahead
// of the destination: the copy still reads every byte before it is rewritten.
TEST_F(Decoder, SourceJustAheadOfTheDestination)
{
    Bytes first = random_bytes((1u << 20) + 100, 14);  // the ring wraps: position p >= 100 holds first[p]
    for (uint32_t ahead : {3u, 7u}) {
        start_reader();
        adat.solid = 1;
        decode_member(first, static_cast<uint32_t>(first.size()), 0, 32768);
        ASSERT_EQ(dcpr_dpos, 100u);
        std::vector<Token> tokens = {vekpack::new_distance_token((1u << 20) - ahead - 1, 20)};
        Decoded d = decode_member(vekpack::encode_tokens(tokens), 20);
        EXPECT_EQ(d.data, Bytes(first.begin() + 100 + ahead, first.begin() + 120 + ahead)) << ahead;
    }
}

TEST_F(Decoder, MembersThatCannotBeDecoded)
{
    Bytes packed = random_bytes(100, 10);
    struct Case {
        const char *name;
        uint8_t method;
        uint16_t flags, parm;
        const char *message;
        int err;
    };
    const Case cases[] = {
        {"encrypted", 1, HDR_FLAG_PASSWORD, 10, "\nFound passworded file. Decryption not supported.\n", 10},
        {"dictionary 2^21", 1, 0, 11, "\nNot enough memory or dictionary of archive too large.\n", 1},
    };
    for (const Case &c : cases) {
        f_err = 0;
        rd_crc = 0x12345678;
        set_member_head(100, c.method, c.flags, c.parm);
        vekpack::MemorySource source(packed);
        vekpack::set_packed_source(&source);
        testing::internal::CaptureStdout();
        dcpr_init_file();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
        EXPECT_EQ(f_err, c.err) << c.name;
        EXPECT_EQ(source.remaining(), packed.size()) << c.name << ": no packed byte read";
        if (c.flags) {
            EXPECT_EQ(rd_crc, 0x12345678u) << c.name << ": nothing else changes";
        }
        vekpack::set_packed_source(nullptr);
    }

    // The full ring is accepted.
    f_err = 0;
    Bytes data = text_like(500, 11);
    EXPECT_EQ(decode_member(vekpack::compress_member({}, data), 500, 1, 4096, 0, 10).data, data);
    EXPECT_EQ(f_err, 0);

    // An unknown method fails every block and leaves the CRC alone.
    set_member_head(100, 2);
    dcpr_init_file();
    char block[4096];
    for (int i = 0; i < 2; i++) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(dcpr_adds_blk(block, sizeof block), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\nFile compressed with unknown method. Decompression not possible.\n");
        EXPECT_EQ(f_err, 10);
        EXPECT_EQ(rd_crc, 0xFFFFFFFFu);
    }
}

TEST_F(Decoder, EmptyMemberHasNoBlock)
{
    for (uint8_t method : {0, 1}) {
        Decoded d = decode_member({}, 0, method);
        EXPECT_TRUE(d.blocks.empty());
        EXPECT_EQ(rd_crc, 0xFFFFFFFFu);
    }
}

// Widths that the table cannot take end the block at its threshold; the
// member's CRC then tells the damage.
TEST_F(Decoder, CorruptBlockHeaderEndsTheBlock)
{
    BitWriter out;
    out.put(2, 9);   // three main symbols ...
    out.put(15, 4);  // ... of width 1 + 15, too long for the table
    out.put(2, 4);
    out.put(1, 3);
    out.put(1, 3);
    out.put(0, 3);
    std::vector<uint16_t> codes = vekpack::assign_codes({1, 1, 0}, 7);
    out.put(codes[1], 1);
    out.put(codes[0], 1);
    out.put(codes[0], 1);
    Decoded d = decode_member(out.finish(), 5000, 1, 4096);
    ASSERT_FALSE(d.blocks.empty());
    EXPECT_EQ(d.blocks[0], 4096 - 259);
    EXPECT_EQ(blocksize, 0);  // the next block starts with a header again
}

// With the address space capped just above what a fresh process uses, the
// dictionary shrinks but never below 2^10 bytes, and stays usable. The check
// runs in a new copy of this program, whose heap holds no large free block.
// AddressSanitizer needs more address space than the cap leaves.
#ifndef __SANITIZE_ADDRESS__
TEST(DictionaryMemory, ShrinksNoFurtherThan1KiB)
{
    if (std::getenv("ARCHIVE_CAPPED_CHILD")) {
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        struct rlimit cap;
        cap.rlim_cur = cap.rlim_max = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (256 << 10);
        setrlimit(RLIMIT_AS, &cap);
        dcpr_init();
        bool ok = dcpr_text != nullptr && dcpr_dic >= 10 && dcpr_dic < VEK_DIC_MAX_LOG &&
                  dcpr_dicsiz == (1u << dcpr_dic) && dcpr_dican == dcpr_dicsiz - 1 &&
                  std::all_of(dcpr_text, dcpr_text + dcpr_dicsiz, [](unsigned char c) { return c == 0; });
        _exit(ok ? 0 : 1);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("ARCHIVE_CAPPED_CHILD", "1", 1);
        execl("/proc/self/exe", "archive_decoder", "--gtest_filter=DictionaryMemory.*", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

TEST(Crc, TableAndCheckValues)
{
    make_crctable();
    EXPECT_EQ(crctable[1], 0x77073096u);
    EXPECT_EQ(crctable[128], 0xEDB88320u);
    EXPECT_EQ(crctable[255], 0x2D02EF8Du);
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(getcrc(0xFFFFFFFFu, digits, 9), 0x340BC6D9u);
    EXPECT_EQ(getcrc(0xFFFFFFFFu, digits, 0), 0xFFFFFFFFu);
}

TEST(Crc, PiecesGiveTheSameValueAsTheWhole)
{
    make_crctable();
    Bytes data = random_bytes(10007, 12);
    uint32_t whole = getcrc(0xFFFFFFFFu, data.data(), static_cast<int>(data.size()));
    uint32_t slow = 0xFFFFFFFFu;
    for (uint8_t b : data)
        slow = crctable[(slow ^ b) & 0xFF] ^ (slow >> 8);
    EXPECT_EQ(whole, slow);
    std::mt19937 gen(13);
    uint32_t pieces = 0xFFFFFFFFu;
    for (size_t pos = 0; pos < data.size();) {
        size_t n = std::min<size_t>(gen() % 40, data.size() - pos);
        pieces = getcrc(pieces, data.data() + pos, static_cast<int>(n));
        pos += n;
    }
    EXPECT_EQ(pieces, whole);
}

// Every length and start around the thresholds and steps of the folding
// paths (16-byte steps, 256 and 512 bytes, 64- and 128-byte folds), each
// against the byte-at-a-time loop: a wrong constant or a byte folded out of
// order shows at one of them.
TEST(Crc, FoldingPathsAgreeWithTheTableAtEveryLength)
{
    make_crctable();
    Bytes data = random_bytes(3000, 14);
    for (size_t start : {0, 1, 7}) {
        uint32_t slow = 0x9E3779B9u;
        for (size_t n = 0; n + start <= data.size(); n++) {
            ASSERT_EQ(getcrc(0x9E3779B9u, data.data() + start, static_cast<int>(n)), slow)
                << "length " << n << " from " << start;
            if (n + start < data.size())
                slow = crctable[(slow ^ data[start + n]) & 0xFF] ^ (slow >> 8);
        }
    }
}

TEST(Sys, Memset16FillsCount)
{
    uint16_t cells[6] = {1, 1, 1, 1, 1, 1};
    memset16(cells + 1, 0xABCD, 4);
    EXPECT_EQ(cells[0], 1);
    EXPECT_EQ(cells[4], 0xABCD);
    EXPECT_EQ(cells[5], 1);
    memset16(cells, 7, 0);
    EXPECT_EQ(cells[0], 1);
    // Every count up to a table and a half, values of equal and of unequal
    // bytes, with the entries on both sides untouched.
    std::vector<uint16_t> area(3100);
    for (uint16_t value : {0x0000, 0x0101, 0xABCD, 0x00FF, 0xFFFF})
        for (int count = 0; count <= 3072; count += count < 40 ? 1 : 97) {
            std::fill(area.begin(), area.end(), 0x1234);
            memset16(area.data() + 3, value, count);
            for (int i = 0; i < static_cast<int>(area.size()); i++)
                ASSERT_EQ(area[static_cast<size_t>(i)], i >= 3 && i < 3 + count ? value : 0x1234)
                    << "count " << count << " at " << i;
        }
}
