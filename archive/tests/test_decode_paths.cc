// The decoder's fast paths (runs without checks, literal pairs, the byte-order
// bit buffer, blocks decoded into the reader's buffer, copies from the block
// and from the ring) against the symbol loop written out step by step, on
// valid and damaged streams: the same bytes, the same block counts, the same
// CRC, nothing written past a block's count. Every test runs on the paths of
// this processor and on those of one without its optional features.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "decoder_fixture.h"
#include "vek_cpu.h"

using namespace vektest;

namespace {

// The symbol loop one symbol at a time, through skip_bits and the tables.
void reference_decompress()
{
    while (dcpr_do < dcpr_do_max) {
        if (blocksize == 0 && !calc_dectabs())
            return;
        unsigned s = dcpr_code_mn[code_rd >> (32 - VEK_TABLE_BITS)];
        skip_bits(dcpr_wd_mn[s]);
        blocksize = static_cast<int16_t>(blocksize - 1);
        if (s < 256) {
            wrchar(static_cast<unsigned char>(s));
            continue;
        }
        uint32_t d;
        int base;
        if (s <= 259) {
            int n = static_cast<int>(s) - 256;
            d = dcpr_olddist[(dcpr_oldnum - n) & 3];
            for (int m = n; m >= 1; m--)
                dcpr_olddist[(dcpr_oldnum - m) & 3] = dcpr_olddist[(dcpr_oldnum - m + 1) & 3];
            dcpr_olddist[dcpr_oldnum] = d;
            base = n <= 1 ? 2 : 3;
        } else {
            unsigned k = s - 260;
            d = k;
            if (k >= 2) {
                d = (1u << (k - 1)) + (code_rd >> (32 - (k - 1)));
                skip_bits(static_cast<int>(k - 1));
            }
            dcpr_oldnum = static_cast<int16_t>((dcpr_oldnum + 1) & 3);
            dcpr_olddist[dcpr_oldnum] = d;
            base = d <= 255 ? 2 : d <= 8191 ? 3 : 4;
        }
        unsigned l = dcpr_code_lg[code_rd >> (32 - VEK_TABLE_BITS)];
        skip_bits(dcpr_wd_lg[l]);
        copystr(d + 1, static_cast<int>(l) + base);
    }
}

int reference_adds_blk(char *buf, unsigned len)
{
    uint32_t start = dcpr_dpos;
    dcpr_do = 0;
    dcpr_do_max = static_cast<int16_t>(len - 259);
    if (dcpr_size < dcpr_do_max)
        dcpr_do_max = static_cast<int16_t>(dcpr_size);
    if (dcpr_size > 0 && dcpr_do_max != 0) {
        reference_decompress();
        for (int i = 0; i < dcpr_do; i++)
            buf[i] = static_cast<char>(dcpr_text[(start + static_cast<uint32_t>(i)) & dcpr_dican]);
    }
    dcpr_size -= dcpr_do;
    rd_crc = getcrc(rd_crc, reinterpret_cast<unsigned char *>(buf), dcpr_do > 0 ? dcpr_do : 0);
    return dcpr_do;
}

// The decoder's globals and the reader's side as a caller sees them between
// two dcpr_adds_blk calls: the fast paths may hold the bit reader, the block
// count and the distances in locals, but must put back exactly these, and
// must have asked read_adds_blk for exactly as many bytes.
struct Snapshot {
    int16_t rpos, bits_rd, blocksize, oldnum, do_count;
    uint32_t code_rd, dpos;
    uint32_t olddist[4];
    int32_t size;
    size_t unread;  // bytes of the packed data read_adds_blk has not handed out
    int f_err;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const vekpack::MemorySource &source)
{
    Snapshot s{rpos, bits_rd, blocksize, dcpr_oldnum, dcpr_do, code_rd, dcpr_dpos, {}, dcpr_size, source.remaining(),
               f_err};
    std::memcpy(s.olddist, dcpr_olddist, sizeof s.olddist);
    return s;
}

std::ostream &operator<<(std::ostream &os, const Snapshot &s)
{
    return os << "rpos " << s.rpos << " bits_rd " << s.bits_rd << " code_rd " << s.code_rd << " blocksize "
              << s.blocksize << " dpos " << s.dpos << " oldnum " << s.oldnum << " olddist " << s.olddist[0] << ","
              << s.olddist[1] << "," << s.olddist[2] << "," << s.olddist[3] << " size " << s.size << " unread "
              << s.unread << " dcpr_do " << s.do_count << " f_err " << s.f_err;
}

struct Run {
    Decoded out;
    uint32_t crc;
    uint32_t dpos;
    std::vector<Snapshot> states;  // after every call
};

// Between two blocks, what a reader may do: decode a comment (which takes
// the main table and the bit buffer for its own).
using Between = void (*)(int block);

// Where a member starts: the ring's position, what the ring holds (cleared,
// or random bytes from a seed, as earlier members of a solid archive leave
// it) and its size (the full one, or a smaller one as a short memory gives).
struct RingStart {
    uint32_t first_dpos = 0;
    unsigned fill_seed = 0;  // 0: cleared
    int dic_log = VEK_DIC_MAX_LOG;
};

constexpr char kUntouched = 0x5C;

// One member decoded from the ring as start says.
Run decode_with(bool reference, const Bytes &packed, uint32_t size, unsigned block, const RingStart &start,
                Between between = nullptr)
{
    dcpr_dicsiz = 1u << VEK_DIC_MAX_LOG;  // as allocated, so that all of it is cleared
    dcpr_init();
    dcpr_dic = static_cast<int16_t>(start.dic_log);
    dcpr_dicsiz = 1u << start.dic_log;
    dcpr_dican = dcpr_dicsiz - 1;
    if (start.fill_seed != 0) {
        Bytes fill = random_bytes(dcpr_dicsiz, start.fill_seed);
        std::memcpy(dcpr_text, fill.data(), fill.size());
    }
    set_member_head(size, 1, 0, static_cast<uint16_t>(start.dic_log - 10));
    adat.solid = 1;
    dcpr_frst_file = 0;
    dcpr_dpos = start.first_dpos & dcpr_dican;
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    dcpr_init_file();
    Run run{};
    std::vector<char> buf(block);
    for (int guard = 0; guard < 100000; guard++) {
        std::fill(buf.begin(), buf.end(), kUntouched);
        int n = reference ? reference_adds_blk(buf.data(), block) : dcpr_adds_blk(buf.data(), block);
        run.states.push_back(snapshot(source));
        // The reader's buffer past the count is the reader's.
        if (n >= 0 && static_cast<unsigned>(n) < block) {
            EXPECT_EQ(std::count(buf.begin() + n, buf.end(), kUntouched), static_cast<long>(block) - n)
                << (reference ? "reference" : "decoder") << ", call " << guard;
        }
        if (n <= 0)
            break;
        if (between != nullptr)
            between(guard);
        run.out.blocks.push_back(n);
        run.out.data.insert(run.out.data.end(), buf.begin(), buf.begin() + n);
    }
    vekpack::set_packed_source(nullptr);
    run.crc = rd_crc;
    run.dpos = dcpr_dpos;
    return run;
}

void expect_same_decoding(const Bytes &packed, uint32_t size, unsigned block, const RingStart &start,
                          const std::string &what, Between between = nullptr)
{
    Run fast = decode_with(false, packed, size, block, start, between);
    Run ref = decode_with(true, packed, size, block, start, between);
    EXPECT_EQ(fast.out.blocks, ref.out.blocks) << what;
    EXPECT_TRUE(fast.out.data == ref.out.data) << what;
    EXPECT_EQ(fast.crc, ref.crc) << what;
    EXPECT_EQ(fast.dpos, ref.dpos) << what;
    ASSERT_EQ(fast.states.size(), ref.states.size()) << what;
    for (size_t i = 0; i < fast.states.size(); i++)
        ASSERT_EQ(fast.states[i], ref.states[i]) << what << ", after call " << i;
}

void expect_same_decoding(const Bytes &packed, uint32_t size, unsigned block, uint32_t first_dpos,
                          const std::string &what, Between between = nullptr)
{
    expect_same_decoding(packed, size, block, RingStart{first_dpos}, what, between);
}

Bytes text(size_t n, unsigned seed)
{
    static const char *const words[] = {"the ", "ring ", "of ", "bytes\n", "e", " ", "ee", "  "};
    return words_text(n, seed, words);
}

// The parameter: the processor features the decoder may use.
class DecodePaths : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        vek::limit_cpu_features(GetParam());
        start_reader();
    }
    void TearDown() override
    {
        vek::limit_cpu_features(~0u);
        // The ring as a reader's start-up leaves it, whatever a test set.
        dcpr_dic = VEK_DIC_MAX_LOG;
        dcpr_dicsiz = 1u << VEK_DIC_MAX_LOG;
        dcpr_dican = dcpr_dicsiz - 1;
    }
};

INSTANTIATE_TEST_SUITE_P(Processors, DecodePaths, ::testing::Values(~0u, 0u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return std::string(info.param ? "ThisProcessor" : "NoOptionalFeatures");
                         });

TEST_P(DecodePaths, ValidStreamsAcrossBlockLengthsAndTheRingsEnd)
{
    Bytes data = text(300000, 1);
    Bytes noise = random_bytes(20000, 2);
    data.insert(data.end(), noise.begin(), noise.end());
    Bytes packed = vekpack::compress_member({}, data);
    // Starting just short of the ring's end makes every path wrap.
    for (unsigned block : {260u, 4096u, 32768u})
        for (uint32_t first : {0u, (1u << 20) - 700u})
            expect_same_decoding(packed, static_cast<uint32_t>(data.size()), block, first,
                                 "block " + std::to_string(block) + " from " + std::to_string(first));
}

// Flipped bits give broken tables, wrong symbols, distances before the
// member's start and lengths past the stated size: whatever the stream says,
// the fast paths must do exactly what the symbol loop does.
TEST_P(DecodePaths, DamagedStreamsDecodeAsTheSymbolLoopDoes)
{
    Bytes data = text(60000, 3);
    const Bytes packed = vekpack::compress_member({}, data);
    std::mt19937 gen(4);
    for (int round = 0; round < 60; round++) {
        Bytes damaged = packed;
        for (int flips = 1 + round % 4; flips > 0; flips--)
            damaged[gen() % damaged.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
        expect_same_decoding(damaged, static_cast<uint32_t>(data.size()), round % 2 ? 4096 : 32768,
                             round % 3 ? 0 : (1u << 20) - 300, "round " + std::to_string(round));
    }
    for (unsigned seed = 10; seed < 30; seed++)
        expect_same_decoding(random_bytes(9000, seed), 50000, 32768, 0, "noise " + std::to_string(seed));
}

// Block lengths on both sides of the length from which the fast loop runs
// (a threshold more than the 290 bytes an iteration may write ahead: length
// 550) and of the one from which the fast tables are built (a threshold 512
// bytes ahead: length 771), and ring positions on both sides of the place
// from which a copy from the ring may read its 288 bytes without passing the
// ring's end, so that every stretch starts and ends in each way.
TEST_P(DecodePaths, BlockLengthsAndRingPositionsAroundTheFastLoopsLimits)
{
    Bytes data = text(120000, 5);
    Bytes packed = vekpack::compress_member({}, data);
    const uint32_t ring = 1u << 20;
    for (unsigned block : {260u, 261u, 549u, 550u, 551u, 770u, 771u, 772u, 1000u, 32768u})
        for (uint32_t first : {0u, ring - 289, ring - 288, ring - 287, ring - 1, ring - 4000})
            expect_same_decoding(packed, static_cast<uint32_t>(data.size()), block, first,
                                 "block " + std::to_string(block) + " from " + std::to_string(first));
}

// Literals only, of every width up to 11 bits, and copies of every length
// class: refills fall at every place of the fast loop (between the two
// entries of literals, before a copy's extra bits, before its length), and
// readdat with the position anywhere in word 1022.
TEST_P(DecodePaths, RefillsAndReaddatAtEveryPlaceOfTheFastLoop)
{
    for (unsigned seed = 40; seed < 46; seed++) {
        std::mt19937 gen(seed);
        Bytes data;
        while (data.size() < 200000) {
            unsigned kind = gen() % 4;
            if (kind == 0 || data.size() < 300) {
                data.push_back(static_cast<uint8_t>(gen() % (1u << (1 + seed % 8))));  // narrow or wide literals
            } else if (kind == 1) {
                size_t back = 1 + gen() % 40;  // overlapping copies, gaps below and above 16
                size_t len = 2 + gen() % 40;
                for (size_t i = 0; i < len; i++)
                    data.push_back(data[data.size() - back]);
            } else {
                size_t back = 1 + gen() % std::min<size_t>(data.size() - 1, 100000);
                size_t len = 3 + gen() % 300;
                for (size_t i = 0; i < len; i++)
                    data.push_back(data[data.size() - back]);
            }
        }
        Bytes packed = vekpack::compress_member({}, data);
        for (unsigned block : {4096u, 32768u})
            expect_same_decoding(packed, static_cast<uint32_t>(data.size()), block, seed % 2 ? 0 : (1u << 20) - 5000,
                                 "seed " + std::to_string(seed) + " block " + std::to_string(block));
    }
}

// Huffman blocks of the same widths one after another (the sort's result
// recalled) and of changed widths (sorted afresh), short blocks among them so
// that some are decoded without fast tables and the next ones with them.
TEST_P(DecodePaths, BlocksOfEqualAndOfChangedWidths)
{
    using vekpack::Token;
    std::vector<Token> a, b;
    uint32_t a_bytes = 0, b_bytes = 0;
    for (int i = 0; i < 300 && a.size() < 360; i++) {
        a.push_back(vekpack::literal_token(static_cast<uint8_t>('a' + i % 7)));
        b.push_back(vekpack::literal_token(static_cast<uint8_t>('0' + (i * i) % 10)));
        a_bytes++;
        b_bytes++;
        if (i % 5 == 4) {
            unsigned la = 3 + static_cast<unsigned>(i) % 9, lb = 4 + static_cast<unsigned>(i) % 30;
            a.push_back(vekpack::new_distance_token(static_cast<uint32_t>(i % 13), la));
            b.push_back(vekpack::old_distance_token(i % 4, lb));
            a_bytes += la;
            b_bytes += lb;
        }
    }
    ASSERT_EQ(a.size(), b.size());
    const int block_symbols = static_cast<int>(a.size());
    for (const char *order : {"aaaa", "abab", "aabba", "baaab"}) {
        std::vector<Token> tokens;
        uint32_t size = 0;
        for (const char *c = order; *c; c++) {
            tokens.insert(tokens.end(), *c == 'a' ? a.begin() : b.begin(), *c == 'a' ? a.end() : b.end());
            size += *c == 'a' ? a_bytes : b_bytes;
        }
        Bytes packed = vekpack::encode_tokens(tokens, block_symbols);
        for (unsigned block : {260u, 1000u, 4096u, 32768u})
            expect_same_decoding(packed, size, block, 0, std::string(order) + " block " + std::to_string(block));
    }
}

// A comment decoded between two blocks takes the main table and the bit
// buffer: the member's next block must decode from there as the symbol loop
// does (garbage, but the same garbage), whether its fast tables were built.
Bytes comment_packed;

void decode_a_comment(int)
{
    static char area[VEK_HEAD_SIZE];
    std::memcpy(area, comment_packed.data(), comment_packed.size());
    comm = area;
    comm_cpr_size = static_cast<int>(comment_packed.size());
    dcpr_comm(static_cast<int>(sizeof area));
}

TEST_P(DecodePaths, ACommentBetweenBlocks)
{
    comment_packed = vekpack::compress_comment(bytes_of("a comment between blocks, a comment between blocks\n"));
    ASSERT_LT(comment_packed.size(), static_cast<size_t>(VEK_HEAD_SIZE));
    Bytes data = text(50000, 7);
    Bytes packed = vekpack::compress_member({}, data);
    for (unsigned block : {600u, 4096u, 32768u})
        expect_same_decoding(packed, static_cast<uint32_t>(data.size()), block, 0, "block " + std::to_string(block),
                             decode_a_comment);
}

// makecode on the decoder's tables recalls the sort's result when the widths
// equal the previous ones of the same construction: the sort's arrays, the
// table, the widths and the result must be what a fresh sort gives (makecode
// on a table of the test's own never recalls).
TEST_P(DecodePaths, RecalledSortsEqualFreshOnes)
{
    std::mt19937 gen(77);
    auto widths_of = [&](int kind, int highest) {
        std::vector<uint8_t> w(VEK_MN_SYMBOLS + 1, 0);
        for (int i = 0; i <= highest; i++) {
            switch (kind) {
            case 0: w[static_cast<size_t>(i)] = static_cast<uint8_t>(gen() % 12); break;  // anything, failures too
            case 1: w[static_cast<size_t>(i)] = static_cast<uint8_t>(gen() % 3 ? 0 : 1 + gen() % 11); break;
            case 2: w[static_cast<size_t>(i)] = static_cast<uint8_t>(i == highest / 2 ? 3 : 0); break;  // one
            default: w[static_cast<size_t>(i)] = 0; break;                                               // none
            }
        }
        return w;
    };
    struct Slot {
        uint16_t *table;
        int width;
        int count;
    };
    const Slot slots[] = {{dcpr_code_mn, 7, 15},
                          {dcpr_code_mn, 11, VEK_MN_SYMBOLS},
                          {dcpr_code_lg, 7, 15},
                          {dcpr_code_lg, 11, VEK_LG_SYMBOLS}};
    for (int round = 0; round < 200; round++) {
        const Slot &slot = slots[round % 4];
        int highest = 1 + static_cast<int>(gen() % static_cast<unsigned>(slot.count));
        std::vector<uint8_t> a = widths_of(round / 4 % 4, highest);
        std::vector<uint8_t> b = widths_of(round / 16 % 4, highest);
        for (const std::vector<uint8_t> *w : {&a, &a, &b, &a, &a, &b, &b}) {
            static uint16_t own[2048];
            std::vector<uint8_t> expected_widths = *w;
            std::vector<uint8_t> actual_widths = *w;
            std::fill(own, own + 2048, 0x5A5A);
            std::fill(slot.table, slot.table + 2048, 0x5A5A);
            dcpr_do = 0;
            dcpr_do_max = 77;
            int expected = makecode(slot.width, highest, expected_widths.data(), own);
            std::vector<uint8_t> freq(sort_freq, sort_freq + highest + 2);
            std::vector<uint16_t> org(sort_org, sort_org + highest + 1);
            int16_t expected_do = dcpr_do;
            std::memset(sort_freq, 0xEE, sizeof sort_freq);
            std::memset(sort_org, 0xEE, sizeof sort_org);
            dcpr_do = 0;
            int actual = makecode(slot.width, highest, actual_widths.data(), slot.table);
            ASSERT_EQ(actual, expected) << "round " << round;
            ASSERT_EQ(dcpr_do, expected_do) << "round " << round;
            ASSERT_TRUE(std::equal(freq.begin(), freq.end(), sort_freq)) << "round " << round;
            ASSERT_TRUE(std::equal(org.begin(), org.end(), sort_org)) << "round " << round;
            ASSERT_TRUE(std::equal(own, own + 2048, slot.table)) << "round " << round;
            ASSERT_EQ(actual_widths, expected_widths) << "round " << round;
        }
    }
}

// read_wd written out step by step (through skip_bits, a table of its own):
// on random bits the same widths, table, bit position and result.
int reference_read_wd(int width, uint16_t *table, uint8_t *widths, int count)
{
    std::memset(widths, 0, static_cast<size_t>(count));
    std::fill(table, table + (1 << width), 0);
    auto read = [](int n) {
        uint32_t v = code_rd >> (32 - n);
        skip_bits(n);
        return v;
    };
    int highest = static_cast<int>(read(9));
    if (highest > count)
        highest = count;
    unsigned base = read(4);
    int last = static_cast<int>(read(4));
    for (int k = 0; k <= last; k++)
        wd_svwd[k] = static_cast<uint8_t>(read(3));
    if (!makecode(VEK_WD_TABLE_BITS, last, wd_svwd, table))
        return 0;
    int i = 0;
    while (i <= highest) {
        int s = table[code_rd >> (32 - VEK_WD_TABLE_BITS)];
        skip_bits(wd_svwd[s]);
        if (s < last) {
            widths[i++] = static_cast<uint8_t>(s);
        } else {
            for (int run = static_cast<int>(read(4)) + 4; run > 0 && i <= highest; run--)
                widths[i++] = 0;
        }
    }
    if (last != 0)
        for (int l = 1; l <= highest; l++)
            widths[l] = static_cast<uint8_t>((widths[l] + widths[l - 1]) % last);
    for (int l = 0; l <= highest; l++)
        if (widths[l] != 0)
            widths[l] = static_cast<uint8_t>(widths[l] + base);
    return makecode(width, highest, widths, table);
}

TEST_P(DecodePaths, WidthListsAsTheStepwiseReader)
{
    std::mt19937 gen(91);
    int built = 0;
    for (int round = 0; round < 400; round++) {
        Bytes bits = random_bytes(VEK_BUF_RD_WORDS * 4, 1000 + static_cast<unsigned>(round));
        // Narrow width codes now and then, so that long lists decode.
        if (round % 3 == 0)
            bits[3] = static_cast<uint8_t>((bits[3] & 0x80) | 0x7F);
        int start_word = static_cast<int>(gen() % 300);
        int start_bit = static_cast<int>(gen() % 32);
        static uint16_t own[2048];
        static uint8_t own_widths[VEK_MN_SYMBOLS + 1];
        auto start = [&] {
            std::memcpy(buf_rd, bits.data(), bits.size());
            rpos = static_cast<int16_t>(start_word);
            bits_rd = 0;
            code_rd = buf_rd[start_word];
            skip_bits(start_bit);
        };
        int count = round % 2 ? VEK_MN_SYMBOLS : VEK_LG_SYMBOLS;
        start();
        std::fill(own, own + 2048, 0x7777);
        dcpr_do = 0;
        int expected = reference_read_wd(VEK_TABLE_BITS, own, own_widths, count);
        Snapshot after{rpos, bits_rd, 0, 0, dcpr_do, code_rd, 0, {}, 0, 0, 0};
        start();
        uint16_t *table = round % 2 ? dcpr_code_mn : dcpr_code_lg;
        uint8_t *widths = round % 2 ? dcpr_wd_mn : dcpr_wd_lg;
        std::fill(table, table + 2048, 0x7777);
        dcpr_do = 0;
        int actual = read_wd(VEK_TABLE_BITS, table, widths, count);
        ASSERT_EQ(actual, expected) << "round " << round;
        ASSERT_EQ((Snapshot{rpos, bits_rd, 0, 0, dcpr_do, code_rd, 0, {}, 0, 0, 0}), after) << "round " << round;
        ASSERT_TRUE(std::equal(own, own + 2048, table)) << "round " << round;
        ASSERT_TRUE(std::equal(own_widths, own_widths + count, widths)) << "round " << round;
        built += actual;
    }
    EXPECT_GT(built, 40);  // not only width codes that fail
}

// Long copies (258 bytes: the packer's length code has no symbol 255) from a
// position a whole number of them before the ring's end: the write position
// reaches the end exactly and must wrap there, in the fast loop's margin and
// in decode_one.
TEST_P(DecodePaths, LongestCopiesEndingExactlyAtTheRingsEnd)
{
    std::vector<vekpack::Token> tokens;
    for (int i = 0; i < 40; i++)
        tokens.push_back(vekpack::new_distance_token(9000u + static_cast<uint32_t>(i), 258));
    Bytes packed = vekpack::encode_tokens(tokens);
    const uint32_t ring = 1u << 20;
    for (uint32_t k : {1u, 2u, 3u, 5u, 17u})
        for (unsigned block : {4096u, 32768u})
            expect_same_decoding(packed, 40 * 258, block, ring - 258 * k,
                                 std::to_string(k) + " copies before the end, block " + std::to_string(block));
}

// Distances near and past the ring's size read older bytes of the ring: just
// ahead of the write position (back = size - 1 and below), the byte being
// replaced (back = size, and 2^21, a multiple of it), and bytes that the
// block overwrites later. The ring holds random bytes, so that a copy from
// the wrong place shows; short copies among long ones, and literals, so that
// the fast loop runs, with blocks starting at many places of the copies.
TEST_P(DecodePaths, FarDistancesReadTheRingsOlderBytes)
{
    using vekpack::Token;
    const uint32_t ring = 1u << 20;
    const uint32_t far[] = {ring - 2, ring - 1, ring, ring + 3, 2 * ring - 1, ring - 20, ring - 300, ring - 290,
                            ring - 287, 40000, 700, 33, 20};
    std::mt19937 gen(61);
    std::vector<Token> tokens;
    uint32_t size = 0;
    while (tokens.size() < 6000) {
        if (gen() % 3 == 0) {
            tokens.push_back(vekpack::literal_token(static_cast<uint8_t>(gen())));
            size++;
            continue;
        }
        uint32_t d = far[gen() % (sizeof far / sizeof far[0])];
        unsigned len = gen() % 4 ? 2 + gen() % 40 : 200 + gen() % 59;
        len = std::clamp(len, vekpack::new_distance_base(d), vekpack::new_distance_base(d) + VEK_LG_SYMBOLS - 1);
        tokens.push_back(vekpack::new_distance_token(d, len));
        size += len;
    }
    Bytes packed = vekpack::encode_tokens(tokens);
    for (unsigned block : {600u, 4096u, 32768u})
        for (uint32_t first : {0u, ring - 5000, ring - 300})
            expect_same_decoding(packed, size, block, RingStart{first, 7},
                                 "block " + std::to_string(block) + " from " + std::to_string(first));
}

// A ring of 1 KiB, all a short memory leaves: the packer's distances reach
// round it many times, and blocks may be as long as it is.
TEST_P(DecodePaths, ASmallRing)
{
    Bytes data = text(200000, 9);
    Bytes noise = random_bytes(3000, 10);
    data.insert(data.begin() + 1000, noise.begin(), noise.end());
    Bytes packed = vekpack::compress_member({}, data);
    for (unsigned block : {260u, 600u, 1000u, 1024u})
        for (uint32_t first : {0u, 700u, 1023u})
            expect_same_decoding(packed, static_cast<uint32_t>(data.size()), block, RingStart{first, 8, 10},
                                 "block " + std::to_string(block) + " from " + std::to_string(first));
}

}  // namespace
