// The decoder's fast paths (runs without checks, literal pairs, the 64-bit
// bit buffer) against the symbol loop written out step by step, on valid
// and damaged streams: the same bytes, the same block counts, the same CRC.
#include <gtest/gtest.h>

#include <random>

#include "decoder_fixture.h"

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

struct Run {
    Decoded out;
    uint32_t crc;
    uint32_t dpos;
};

// One member decoded from a cleared ring that starts at first_dpos.
Run decode_with(bool reference, const Bytes &packed, uint32_t size, unsigned block, uint32_t first_dpos)
{
    dcpr_init();  // clears the ring
    set_member_head(size, 1);
    adat.solid = 1;
    dcpr_frst_file = 0;
    dcpr_dpos = first_dpos;
    vekpack::MemorySource source(packed);
    vekpack::set_packed_source(&source);
    dcpr_init_file();
    Run run{};
    std::vector<char> buf(block);
    for (int guard = 0; guard < 100000; guard++) {
        int n = reference ? reference_adds_blk(buf.data(), block) : dcpr_adds_blk(buf.data(), block);
        if (n <= 0)
            break;
        run.out.blocks.push_back(n);
        run.out.data.insert(run.out.data.end(), buf.begin(), buf.begin() + n);
    }
    vekpack::set_packed_source(nullptr);
    run.crc = rd_crc;
    run.dpos = dcpr_dpos;
    return run;
}

void expect_same_decoding(const Bytes &packed, uint32_t size, unsigned block, uint32_t first_dpos,
                          const std::string &what)
{
    Run fast = decode_with(false, packed, size, block, first_dpos);
    Run ref = decode_with(true, packed, size, block, first_dpos);
    EXPECT_EQ(fast.out.blocks, ref.out.blocks) << what;
    EXPECT_TRUE(fast.out.data == ref.out.data) << what;
    EXPECT_EQ(fast.crc, ref.crc) << what;
    EXPECT_EQ(fast.dpos, ref.dpos) << what;
}

Bytes text(size_t n, unsigned seed)
{
    static const char *const words[] = {"the ", "ring ", "of ", "bytes\n", "e", " ", "ee", "  "};
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[gen() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

class DecodePaths : public ::testing::Test {
protected:
    void SetUp() override { start_reader(); }
};

TEST_F(DecodePaths, ValidStreamsAcrossBlockLengthsAndTheRingsEnd)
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
TEST_F(DecodePaths, DamagedStreamsDecodeAsTheSymbolLoopDoes)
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

}  // namespace
