// Member CRC: the reflected CRC-32 (polynomial 0xEDB88320), started at all
// ones by the decoder and never complemented at the end.
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEK_CRC_FOLDING 1
#endif

#include "vek.h"
#include "vek_cpu.h"

extern "C" {
uint32_t crctable[256];
uint32_t rd_crc;
}

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr uint32_t crc_of_byte(uint32_t r)
{
    for (int bit = 0; bit < 8; bit++)
        r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
    return r;
}

// Slicing tables: slice[k][b] is the CRC of byte b followed by k zero bytes,
// so 16 input bytes are folded with 16 independent lookups.
constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables make_slices()
{
    SliceTables t{};
    for (uint32_t i = 0; i < 256; i++)
        t[0][i] = crc_of_byte(i);
    for (int k = 1; k < kSlices; k++)
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables slice = make_slices();

inline uint32_t load_le32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

uint32_t crc_by_slices(uint32_t crc, const unsigned char *buf, std::size_t n)
{
    while (n >= 16) {
        uint32_t a = load_le32(buf) ^ crc;
        uint32_t b = load_le32(buf + 4);
        uint32_t c = load_le32(buf + 8);
        uint32_t d = load_le32(buf + 12);
        crc = slice[15][a & 0xFF] ^ slice[14][(a >> 8) & 0xFF] ^ slice[13][(a >> 16) & 0xFF] ^
              slice[12][a >> 24] ^ slice[11][b & 0xFF] ^ slice[10][(b >> 8) & 0xFF] ^
              slice[9][(b >> 16) & 0xFF] ^ slice[8][b >> 24] ^ slice[7][c & 0xFF] ^
              slice[6][(c >> 8) & 0xFF] ^ slice[5][(c >> 16) & 0xFF] ^ slice[4][c >> 24] ^
              slice[3][d & 0xFF] ^ slice[2][(d >> 8) & 0xFF] ^ slice[1][(d >> 16) & 0xFF] ^
              slice[0][d >> 24];
        buf += 16;
        n -= 16;
    }
    while (n--)
        crc = slice[0][(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef VEK_CRC_FOLDING
// Carry-less multiplication folds 64 bytes a step: four 128-bit lanes are
// multiplied by x^(512+64) and x^512 modulo the polynomial and added to the
// next 64 bytes; the lanes are then folded into one by 128-bit steps. The
// folded 16 bytes have the same CRC from a zero register as the data had
// from crc, which the tables then finish.
constexpr int64_t kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;
constexpr int64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load128(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("pclmul,sse2"))) uint32_t finish_folding(__m128i x0, const unsigned char *buf, std::size_t n);

__attribute__((target("pclmul,sse2"))) uint32_t crc_by_folding(uint32_t crc, const unsigned char *buf,
                                                               std::size_t n)
{
    const __m128i k512 = _mm_set_epi64x(kFold512High, kFold512Low);
    const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
    __m128i x0 = _mm_xor_si128(load128(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load128(buf + 16);
    __m128i x2 = load128(buf + 32);
    __m128i x3 = load128(buf + 48);
    buf += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load128(buf));
        x1 = _mm_xor_si128(fold(x1, k512), load128(buf + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load128(buf + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load128(buf + 48));
        buf += 64;
        n -= 64;
    }
    x0 = _mm_xor_si128(fold(x0, k128), x1);
    x0 = _mm_xor_si128(fold(x0, k128), x2);
    x0 = _mm_xor_si128(fold(x0, k128), x3);
    return finish_folding(x0, buf, n);
}

// The last 128-bit steps: x0 stands for the bytes before buf.
__attribute__((target("pclmul,sse2"))) uint32_t finish_folding(__m128i x0, const unsigned char *buf, std::size_t n)
{
    const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
    while (n >= 16) {
        x0 = _mm_xor_si128(fold(x0, k128), load128(buf));
        buf += 16;
        n -= 16;
    }
    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(folded), x0);
    uint32_t crc = crc_by_slices(0, folded, 16);
    return crc_by_slices(crc, buf, n);
}

// The same with 256-bit multiplications, 128 bytes a step (four lanes of
// two 128-bit halves, multiplied by x^(1024+64) and x^1024). Why: the
// decoder checks every byte it writes, and at 16 bytes per multiplication
// pair the CRC took about a fifteenth of a member's decoding time. The
// eight halves are folded into one in the order of their bytes, by the
// 128-bit constants above.
constexpr int64_t kFold1024Low = 0x1e88ef372, kFold1024High = 0x14a7fe880;

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i fold256(__m256i x, __m256i k)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i load256(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// n >= 128.
__attribute__((target("avx2,vpclmulqdq,pclmul"))) uint32_t crc_by_wide_folding(uint32_t crc,
                                                                                const unsigned char *buf,
                                                                                std::size_t n)
{
    const __m256i k1024 = _mm256_set_epi64x(kFold1024High, kFold1024Low, kFold1024High, kFold1024Low);
    const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
    __m256i y0 = _mm256_xor_si256(load256(buf), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i y1 = load256(buf + 32);
    __m256i y2 = load256(buf + 64);
    __m256i y3 = load256(buf + 96);
    buf += 128;
    n -= 128;
    while (n >= 128) {
        y0 = _mm256_xor_si256(fold256(y0, k1024), load256(buf));
        y1 = _mm256_xor_si256(fold256(y1, k1024), load256(buf + 32));
        y2 = _mm256_xor_si256(fold256(y2, k1024), load256(buf + 64));
        y3 = _mm256_xor_si256(fold256(y3, k1024), load256(buf + 96));
        buf += 128;
        n -= 128;
    }
    __m128i x0 = _mm256_castsi256_si128(y0);
    x0 = _mm_xor_si128(fold(x0, k128), _mm256_extracti128_si256(y0, 1));
    for (__m256i y : {y1, y2, y3}) {
        x0 = _mm_xor_si128(fold(x0, k128), _mm256_castsi256_si128(y));
        x0 = _mm_xor_si128(fold(x0, k128), _mm256_extracti128_si256(y, 1));
    }
    return finish_folding(x0, buf, n);
}
#endif

}  // namespace

extern "C" void make_crctable(void)
{
    for (uint32_t i = 0; i < 256; i++)
        crctable[i] = crc_of_byte(i);
}

// Same value as the byte-at-a-time loop over crctable, computed 64 bytes a
// step by folding where the processor can multiply without carries, else 16
// bytes a step through the slicing tables.
extern "C" uint32_t getcrc(uint32_t crc, const unsigned char *buf, int len)
{
    if (len <= 0)
        return crc;
    std::size_t n = static_cast<std::size_t>(len);
#ifdef VEK_CRC_FOLDING
    // From 512 bytes on: below that the 128-bit path, which a length sweep
    // on a wide processor then still runs.
    if (n >= 512 && vek::cpu_has(vek::kCpuWideClmul))
        return crc_by_wide_folding(crc, buf, n);
    if (n >= 256 && vek::cpu_has(vek::kCpuClmul))
        return crc_by_folding(crc, buf, n);
#endif
    return crc_by_slices(crc, buf, n);
}
