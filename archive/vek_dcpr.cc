// Member and comment decompression: the bit reader, the Huffman tables, the
// LZ77 dictionary and the comment decoder. The sort in sortrange decides which
// symbol receives which code, so it is part of the format and stays exactly as
// it is (its result is recalled, not recomputed, when a construction's widths
// equal the previous ones). Speed comes from a fast loop (decode_fast) that
// keeps the bit reader, the position and the distances in locals, refills
// its 64-bit buffer without a branch, decodes up to four symbols (two table
// entries of literal pairs) an iteration without checking the threshold, the
// ring's end or the Huffman block's end per symbol, and copies matches of up
// to 32 bytes without a branch on their length; everything else goes one
// symbol at a time (decode_one), which needs no fast tables, so that they are
// built only when a long stretch follows.
#include <algorithm>
#include <utility>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vek.h"
#include "vek_codes.h"

extern "C" {
uint32_t code_rd;
int16_t rpos, bits_rd;
int16_t blocksize;
uint16_t dcpr_code_mn[1 << VEK_TABLE_BITS], dcpr_code_lg[1 << VEK_TABLE_BITS];
uint8_t dcpr_wd_mn[VEK_MN_SYMBOLS + 1], dcpr_wd_lg[VEK_LG_SYMBOLS + 1];
uint8_t wd_svwd[16];
uint8_t sort_freq[VEK_MN_SYMBOLS + 2];
uint16_t sort_org[VEK_MN_SYMBOLS + 1];
unsigned char *dcpr_text;
int16_t dcpr_dic;
uint32_t dcpr_dicsiz, dcpr_dican, dcpr_dpos;
int16_t dcpr_do, dcpr_do_max;
int32_t dcpr_size;
uint32_t dcpr_olddist[4];
int16_t dcpr_oldnum;
int16_t dcpr_frst_file;
}

namespace {

constexpr int kRefillWord = 1022;       // word position that triggers readdat
constexpr int kCommentWrapWord = 1021;  // comment decoding wraps here instead
constexpr int kFirstFill = 4096;
constexpr int kRefill = 4088;
constexpr int kStoredChunk = 1024;
constexpr int kMaxCopy = 259;           // margin for the longest copy
constexpr int kMinDicLog = 10;
constexpr int kCommentPairSums = 511;

// Symbol and width side by side, so that a symbol costs one lookup: built
// from dcpr_code_mn/dcpr_wd_mn and dcpr_code_lg/dcpr_wd_lg after each block
// header, and marked stale by every table construction.
uint32_t fast_mn[1 << VEK_TABLE_BITS], fast_lg[1 << VEK_TABLE_BITS];
bool fast_tables_stale = true;
// Entries [0, filled) of the main table, as its last construction left them:
// there every symbol holds one contiguous run. Entries past it keep older
// contents, so a second symbol is decided only inside this range.
int main_table_filled;

// Last resort when not even 2^10 bytes can be had from the heap.
unsigned char fallback_ring[1u << kMinDicLog];

inline uint32_t word_of(const uint32_t *words, int index)
{
    uint32_t w = words[index];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

// The next 32 bits from word pos on, bits already consumed. Reading the
// second word as part of a 64-bit value avoids the shift by 32 when bits is 0.
inline uint32_t window_of(const uint32_t *words, int pos, int bits)
{
    uint64_t pair = (static_cast<uint64_t>(word_of(words, pos)) << 32) | word_of(words, pos + 1);
    return static_cast<uint32_t>((pair << bits) >> 32);
}

inline uint32_t window_at(int pos, int bits)
{
    return window_of(buf_rd, pos, bits);
}

inline uint32_t peek_bits(int n)
{
    return code_rd >> (32 - n);
}

inline uint32_t read_bits(int n)
{
    uint32_t value = peek_bits(n);
    skip_bits(n);
    return value;
}

inline void copy8(unsigned char *dst, const unsigned char *src)
{
    uint64_t chunk;
    std::memcpy(&chunk, src, 8);
    std::memcpy(dst, &chunk, 8);
}

inline void copy4(unsigned char *dst, const unsigned char *src)
{
    uint32_t chunk;
    std::memcpy(&chunk, src, 4);
    std::memcpy(dst, &chunk, 4);
}

// Forward copy with the result of a byte-at-a-time copy. With source and
// destination at least 8 bytes apart, every 8-byte step reads bytes that are
// final already (written earlier in this copy, or not touched by it); the
// last step is moved back to end exactly at len, rewriting a few bytes with
// the values they have.
inline void copy_forward(unsigned char *dst, const unsigned char *src, unsigned len)
{
    std::ptrdiff_t gap = dst - src;
    if (gap >= 8 || gap <= -8) {
        if (len >= 8) {
            unsigned i = 0;
            for (; i + 8 <= len; i += 8)
                copy8(dst + i, src + i);
            if (i < len)
                copy8(dst + len - 8, src + len - 8);
            return;
        }
        if (len >= 4) {
            copy4(dst, src);
            copy4(dst + len - 4, src + len - 4);
            return;
        }
    } else if (gap == 1) {
        std::memset(dst, src[0], len);
        return;
    }
    while (len--)
        *dst++ = *src++;
}

#if defined(__SSE2__)
// keep[n]: 16 bytes of which the first n are 0x00 and the rest 0xFF.
struct KeepMasks {
    unsigned char m[17][16];
    constexpr KeepMasks() : m()
    {
        for (int n = 0; n <= 16; n++)
            for (int i = 0; i < 16; i++)
                m[n][i] = i < n ? 0x00 : 0xFF;
    }
};
constexpr KeepMasks keep_masks;

// 16 bytes at dst become n bytes of src (n <= 16) and the rest what they
// were: a store of exactly n bytes without a branch on n.
inline void copy16_first(unsigned char *dst, const unsigned char *src, unsigned n)
{
    __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep_masks.m[n]));
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst));
    d = _mm_or_si128(_mm_andnot_si128(keep, s), _mm_and_si128(keep, d));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), d);
}

inline void copy16(unsigned char *dst, const unsigned char *src)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
}
#endif

// The copy of the fast loop, where 32 bytes from dst and from src lie in the
// ring. Why: a copy of up to 32 bytes (most of them) goes without a branch on
// its length, which the processor could not predict: two 16-byte steps each
// store their part of len and rewrite the rest with the bytes that are there.
// A source 16 or more bytes behind (or ahead of) the destination gives what
// a byte-at-a-time copy gives, as every step reads bytes that are final
// (written by an earlier step, or untouched by this copy).
inline void copy_match(unsigned char *dst, const unsigned char *src, unsigned len)
{
#if defined(__SSE2__)
    std::ptrdiff_t gap = dst - src;
    if (__builtin_expect(gap >= 16 || gap <= -16, 1)) {
        if (len <= 32) {
            unsigned first = len < 16 ? len : 16;
            copy16_first(dst, src, first);
            copy16_first(dst + 16, src + 16, len - first);
            return;
        }
        unsigned i = 0;
        for (; i + 16 <= len; i += 16)
            copy16(dst + i, src + i);
        if (i < len)
            copy16(dst + len - 16, src + len - 16);
        return;
    }
#endif
    copy_forward(dst, src, len);
}

void copy_in_ring(uint32_t &dpos, uint32_t back, unsigned len)
{
    uint32_t src = (dpos - back) & dcpr_dican;
    uint32_t safe = dcpr_dicsiz - kMaxCopy;
    if (src < safe && dpos < safe) {
        copy_forward(dcpr_text + dpos, dcpr_text + src, len);
        dpos = (dpos + len) & dcpr_dican;
        return;
    }
    while (len--) {
        dcpr_text[dpos] = dcpr_text[src];
        dpos = (dpos + 1) & dcpr_dican;
        src = (src + 1) & dcpr_dican;
    }
}

void write_ring(const unsigned char *src, uint32_t len)
{
    while (len > 0) {
        uint32_t piece = dcpr_dicsiz - dcpr_dpos;
        if (piece > len)
            piece = len;
        std::memcpy(dcpr_text + dcpr_dpos, src, piece);
        dcpr_dpos = (dcpr_dpos + piece) & dcpr_dican;
        src += piece;
        len -= piece;
    }
}

void read_ring(char *dest, uint32_t start, uint32_t len)
{
    if (start + len > dcpr_dicsiz) {
        uint32_t first = dcpr_dicsiz - start;
        std::memcpy(dest, dcpr_text + start, first);
        std::memcpy(dest + first, dcpr_text, len - first);
    } else {
        std::memcpy(dest, dcpr_text + start, len);
    }
}

void start_bit_stream()
{
    code_rd = word_of(buf_rd, 0);
    rpos = 0;
    bits_rd = 0;
}

// skip_bits of the comment decoder: it never refills from the archive.
void comment_skip_bits(int n)
{
    skip_bits(n);
    if (rpos == kCommentWrapWord)
        rpos = 0;
}

}  // namespace

extern "C" void skip_bits(int n)
{
    bits_rd = static_cast<int16_t>(bits_rd + n);
    rpos = static_cast<int16_t>(rpos + (bits_rd >> 5));
    bits_rd &= 31;
    if (rpos == kRefillWord)
        readdat();
    code_rd = window_at(rpos, bits_rd);
}

extern "C" void readdat(void)
{
    rpos = static_cast<int16_t>(rpos - kRefillWord);
    buf_rd[0] = buf_rd[kRefillWord];
    buf_rd[1] = buf_rd[kRefillWord + 1];
    read_adds_blk(reinterpret_cast<char *>(buf_rd + 2), kRefill);
}

namespace {

// One swap of the sort, inlined even where coverage instrumentation keeps a
// lambda a function of its own (the fuzzers' build, where the sort is the
// costliest part of a block header).
__attribute__((always_inline)) inline void swap_entries(uint8_t *freq, uint16_t *org, int a, int b)
{
    std::swap(freq[a], freq[b]);
    std::swap(org[a], org[b]);
}

}  // namespace

// The sort on arrays of the caller's, so that the packer can assign the
// decoder's codes on any thread without touching sort_freq and sort_org.
extern "C" void vek_sort_widths(uint8_t *freq, uint16_t *org, int left, int right)
{
    int i = left;
    int j = right;
    uint8_t pivot = freq[right];
    for (;;) {
        while (freq[i] > pivot)
            i++;
        while (freq[j] < pivot)
            j--;
        if (i > j)
            break;
        swap_entries(freq, org, i, j);
        i++;
        j--;
        if (i >= j)
            break;
    }
    if (left < j) {
        if (left < j - 1)
            vek_sort_widths(freq, org, left, j);
        else if (freq[left] < freq[j])
            swap_entries(freq, org, left, j);
    }
    if (i < right) {
        if (i < right - 1)
            vek_sort_widths(freq, org, i, right);
        else if (freq[i] < freq[right])
            swap_entries(freq, org, i, right);
    }
}

extern "C" void sortrange(int left, int right)
{
    vek_sort_widths(sort_freq, sort_org, left, right);
}

extern "C" void quicksort(int n)
{
    for (int k = n; k >= 0; k--)
        sort_org[k] = static_cast<uint16_t>(k);
    sortrange(0, n);
}

namespace {

// The sort's result for the last input of each of the four constructions of
// a block header (width code and main code, width code and length code).
// Why: a block whose widths equal the previous block's (repetitive data, a
// fuzzer's mutations) needs no new sort. The sort reads and writes only
// sort_freq[0..highest] and sort_org[0..highest] (its scans stop at the
// pivot's copies inside the range), so the same input gives the same output,
// which is put back as the sort would leave it.
struct SortMemo {
    int highest = -1;
    uint8_t widths[VEK_MN_SYMBOLS + 1];
    uint8_t freq[VEK_MN_SYMBOLS + 1];
    uint16_t org[VEK_MN_SYMBOLS + 1];
};
SortMemo sort_memos[4];

SortMemo *memo_of(int width, const uint16_t *table)
{
    if (table != dcpr_code_mn && table != dcpr_code_lg)
        return nullptr;
    return &sort_memos[(table == dcpr_code_lg ? 2 : 0) + (width == VEK_TABLE_BITS ? 1 : 0)];
}

// quicksort(highest) on sort_freq (which holds widths[0..highest]).
void sort_or_recall(int width, int highest, const uint8_t *widths, const uint16_t *table)
{
    SortMemo *memo = memo_of(width, table);
    size_t n = static_cast<size_t>(highest) + 1;
    if (memo == nullptr || n > sizeof memo->widths) {
        quicksort(highest);
        return;
    }
    if (memo->highest == highest && std::memcmp(memo->widths, widths, n) == 0) {
        std::memcpy(sort_freq, memo->freq, n);
        std::memcpy(sort_org, memo->org, n * sizeof sort_org[0]);
        return;
    }
    quicksort(highest);
    memo->highest = highest;
    std::memcpy(memo->widths, widths, n);
    std::memcpy(memo->freq, sort_freq, n);
    std::memcpy(memo->org, sort_org, n * sizeof sort_org[0]);
}

}  // namespace

extern "C" int makecode(int width, int highest, uint8_t *widths, uint16_t *table)
{
    fast_tables_stale = true;
    if (table == dcpr_code_mn)
        main_table_filled = 0;  // until this construction succeeds
    std::memcpy(sort_freq, widths, static_cast<size_t>(highest) + 1);
    if (highest > 0)
        sort_or_recall(width, highest, widths, table);
    else
        sort_org[0] = 0;
    sort_freq[highest + 1] = 0;

    int used = 0;
    while (sort_freq[used] != 0)
        used++;
    if (used <= 1) {
        widths[sort_org[0]] = 1;
        if (used == 0)
            used = 1;
    }

    const int size = 1 << width;
    int filled = 0;
    for (int j = used - 1; j >= 0; j--) {
        if (filled >= size)
            break;
        if (sort_freq[j] > width) {
            dcpr_do = dcpr_do_max;
            return 0;
        }
        int span = 1 << (width - sort_freq[j]);
        if (filled + span > size) {
            dcpr_do = dcpr_do_max;
            return 0;
        }
        memset16(table + filled, sort_org[j], span);
        filled += span;
    }
    if (table == dcpr_code_mn && width == VEK_TABLE_BITS)
        main_table_filled = filled;
    return 1;
}

extern "C" int read_wd(int width, uint16_t *table, uint8_t *widths, int count)
{
    std::memset(widths, 0, static_cast<size_t>(count));
    memset16(table, 0, 1 << width);

    int highest = static_cast<int>(read_bits(9));
    if (highest > count)
        highest = count;
    unsigned base = read_bits(4);
    int last = static_cast<int>(read_bits(4));
    for (int k = 0; k <= last; k++)
        wd_svwd[k] = static_cast<uint8_t>(read_bits(3));
    if (!makecode(VEK_WD_TABLE_BITS, last, wd_svwd, table))
        return 0;

    int i = 0;
    while (i <= highest) {
        int s = table[peek_bits(VEK_WD_TABLE_BITS)];
        skip_bits(wd_svwd[s]);
        if (s < last) {
            widths[i++] = static_cast<uint8_t>(s);
        } else {
            int run = static_cast<int>(read_bits(4)) + 4;
            for (; run > 0 && i <= highest; run--)
                widths[i++] = 0;
        }
    }
    // The running sum modulo last (of the values before base is added) and
    // the base, in one pass instead of two.
    unsigned prev = 0;
    for (int l = 0; l <= highest; l++) {
        unsigned cur = widths[l];
        if (last != 0 && l > 0)
            cur = (cur + prev) % static_cast<unsigned>(last);
        prev = cur;
        widths[l] = static_cast<uint8_t>(cur != 0 ? cur + base : 0);
    }
    return makecode(width, highest, widths, table);
}

extern "C" int calc_dectabs(void)
{
    if (!read_wd(VEK_TABLE_BITS, dcpr_code_mn, dcpr_wd_mn, VEK_MN_SYMBOLS))
        return 0;
    if (!read_wd(VEK_TABLE_BITS, dcpr_code_lg, dcpr_wd_lg, VEK_LG_SYMBOLS))
        return 0;
    blocksize = static_cast<int16_t>(read_bits(15));
    return 1;
}

extern "C" void dcpr_init(void)
{
    dcpr_frst_file = 1;
    if (dcpr_text != nullptr) {  // called again: keep the ring, start it afresh
        std::memset(dcpr_text, 0, dcpr_dicsiz);
        return;
    }
    // The ring starts cleared so that no output ever depends on memory that
    // was never written, whatever a damaged stream refers to.
    for (dcpr_dic = VEK_DIC_MAX_LOG;; dcpr_dic--) {
        dcpr_dicsiz = 1u << dcpr_dic;
        dcpr_text = static_cast<unsigned char *>(std::calloc(dcpr_dicsiz, 1));
        if (dcpr_text != nullptr)
            break;
        if (dcpr_dic == kMinDicLog) {
            dcpr_text = fallback_ring;
            break;
        }
    }
    dcpr_dican = dcpr_dicsiz - 1;
}

extern "C" void dcpr_init_file(void)
{
    if (t_fhead->hdr_flags & HDR_FLAG_PASSWORD) {
        std::printf("\nFound passworded file. Decryption not supported.\n");
        f_err = ERR_METHOD;
        return;
    }
    rd_crc = 0xFFFFFFFFu;
    dcpr_size = static_cast<int32_t>(t_fhead->orig_size);
    if (t_fhead->method == 1) {
        if ((t_fhead->method_parm & 15) + 10 > dcpr_dic) {
            std::printf("\nNot enough memory or dictionary of archive too large.\n");
            f_err = ERR_MEMORY;
            return;
        }
        read_adds_blk(reinterpret_cast<char *>(buf_rd), kFirstFill);
        start_bit_stream();
        blocksize = 0;
    }
    if (!adat.solid || dcpr_frst_file)
        dcpr_dpos = 0;
    dcpr_oldnum = 0;
    std::memset(dcpr_olddist, 0, sizeof dcpr_olddist);
    dcpr_frst_file = 0;
}

extern "C" void wrchar(unsigned char c)
{
    dcpr_text[dcpr_dpos] = c;
    dcpr_dpos = (dcpr_dpos + 1) & dcpr_dican;
    dcpr_do++;
}

extern "C" void copystr(uint32_t back, int len)
{
    dcpr_do = static_cast<int16_t>(dcpr_do + len);
    copy_in_ring(dcpr_dpos, back, static_cast<unsigned>(len));
}

namespace {

// Entries of fast_mn: the symbol the window's top 11 bits decode to and the
// bits the entry takes: its width, and for a distance symbol its extra bits
// as well (with their count), so that the length symbol's bits are found
// with one shift, without waiting for a second table; where those same 11
// bits also decide a second symbol and both are literals, that second
// literal, and the width of the two together.
constexpr uint32_t kTakesMask = 0x3F;
constexpr uint32_t kPairFlag = 1u << 6;
constexpr int kExtraShift = 7;
constexpr uint32_t kExtraMask = 0x1F;
constexpr int kSymbolShift = 12;
constexpr uint32_t kSymbolMask = 0x1FF;
constexpr int kSecondShift = 21;
constexpr unsigned kLiterals = 256;
constexpr unsigned kOldDistances = 260;
// Entries of fast_lg: the width in the low bits (a shift by the entry is a
// shift by the width) and the length symbol above it.
constexpr int kLengthShift = 8;

// What a distance symbol (256 to 282) stands for: the first distance value
// of its class, how many extra bits follow, the shortest copy.
struct DistanceCode {
    uint32_t first;
    uint8_t extra_bits;
    uint8_t base;
};

constexpr DistanceCode distance_code(unsigned s)
{
    if (s < kOldDistances)  // old distance n: first holds n
        return {s - kLiterals, 0, static_cast<uint8_t>(s - kLiterals <= 1 ? 2 : 3)};
    unsigned k = s - kOldDistances;
    if (k <= 1)
        return {k, 0, 2};
    // Class k holds 2^(k-1) .. 2^k - 1: all below 256 up to k = 8, all
    // below 8192 up to k = 13, so the base follows from the class alone.
    return {1u << (k - 1), static_cast<uint8_t>(k - 1), static_cast<uint8_t>(k <= 8 ? 2 : k <= 13 ? 3 : 4)};
}

struct DistanceCodes {
    DistanceCode code[VEK_MN_SYMBOLS + 1 - kLiterals];
    constexpr DistanceCodes() : code()
    {
        for (unsigned s = kLiterals; s <= VEK_MN_SYMBOLS; s++)
            code[s - kLiterals] = distance_code(s);
    }
};
constexpr DistanceCodes distance_codes;
static_assert(distance_code(268).base == 2 && distance_code(269).base == 3 && distance_code(273).base == 3 &&
              distance_code(274).base == 4 && distance_code(282).extra_bits == 21);

// A symbol found in a table has a width of at most 11: a longer one makes
// makecode fail or leaves the symbol without entries, and only a complete
// construction is decoded with. The clamp changes nothing reachable; it
// bounds by itself the bits a symbol takes from the bit buffer.
inline uint32_t table_width(uint8_t width)
{
    return std::min<uint32_t>(width, VEK_TABLE_BITS);
}

void build_fast_tables()
{
    constexpr int size = 1 << VEK_TABLE_BITS;
    for (int i = 0; i < size; i++) {
        unsigned s1 = dcpr_code_mn[i];
        unsigned w1 = table_width(dcpr_wd_mn[s1]);
        uint32_t entry = w1 | (s1 << kSymbolShift);
        if (s1 >= kLiterals) {
            unsigned extra = distance_codes.code[s1 - kLiterals].extra_bits;
            entry += extra | (extra << kExtraShift);
        } else if (w1 < static_cast<unsigned>(VEK_TABLE_BITS)) {
            // After w1 bits the next 11-bit index has its top 11 - w1 bits
            // from i and w1 unknown low bits: the second symbol is decided
            // when all 2^w1 entries of that range hold the same symbol.
            int first = (i << w1) & (size - 1);
            int last = first + (1 << w1) - 1;
            unsigned s2 = dcpr_code_mn[first];
            if (last < main_table_filled && dcpr_code_mn[last] == s2 && s2 < kLiterals) {
                unsigned w2 = table_width(dcpr_wd_mn[s2]);
                entry += w2 | kPairFlag | (s2 << kSecondShift);
            }
        }
        fast_mn[i] = entry;
        fast_lg[i] = table_width(dcpr_wd_lg[dcpr_code_lg[i]]) | (dcpr_code_lg[i] << kLengthShift);
    }
    fast_tables_stale = false;
}

}  // namespace

// The bit reader works on a 64-bit buffer here: the next bits left-aligned,
// the count of whole words taken into it kept in avail_ and next_. The words
// 1022 and 1023 may be loaded before the position reaches them; readdat
// follows when the position has reached word 1022 and before any word past
// 1023 is needed, at the latest before the state goes back to the globals, so
// that between operations the globals are exactly what skip_bits would have
// left. Every load is of a word below 1024.
class FastBits {
public:
    explicit FastBits(const uint32_t *words) : words_(words)
    {
        int pos = rpos;
        bits_ = static_cast<uint64_t>(word_of(words_, pos)) << 32 | word_of(words_, pos + 1);
        bits_ <<= bits_rd;
        avail_ = 64 - bits_rd;
        next_ = pos + 2;
    }

    uint32_t code() const { return static_cast<uint32_t>(bits_ >> 32); }
    int avail() const { return avail_; }
    uint32_t top(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }

    // At least 33 bits in the buffer, one word at a time, with readdat when
    // word 1024 would be next. Called with at least 1 there (no more than 32
    // are taken between two calls), so the word always fits.
    void ensure()
    {
        if (avail_ <= 32) {
            if (__builtin_expect(next_ == VEK_BUF_RD_WORDS, 0))
                refill();
            bits_ |= static_cast<uint64_t>(word_of(words_, next_)) << (32 - avail_);
            next_++;
            avail_ += 32;
        }
    }

    // The same without a branch on the fill, for the fast loop (next_ at most
    // 1023). Why: whether a word is due depends on the data, a branch the
    // processor cannot predict. The word after the buffer's last whole word
    // is or-ed in below it, as far as it fits: where it overlaps bits already
    // there (put there by an earlier call) they are the same bits, so the
    // buffer always holds the stream; only a word that fits whole is counted,
    // so position() stays exact. avail_ is 1 to 64 here (the shift by
    // avail_ - 1 of the word at bit 62 keeps 64 defined).
    void ensure_fast()
    {
        bits_ |= (static_cast<uint64_t>(word_of(words_, next_)) << 31) >> (avail_ - 1);
        int add = (64 - avail_) >> 5;  // 1 when avail_ <= 32, else 0
        next_ += add;
        avail_ += add << 5;
    }

    // Words the fast loop may still load: three refills of one word each, the
    // last one loading word 1023.
    bool fast_ok() const { return next_ <= kRefillWord - 1; }

    // readdat as soon as the position has reached word 1022: then the fast
    // loop can go on. Before that the symbols go through ensure().
    void readdat_if_due()
    {
        if (next_ > kRefillWord - 1 && position() >= kRefillWord * 32)
            refill();
    }

    void skip(unsigned n)  // n <= 32 and no more than ensure() left
    {
        bits_ <<= n;
        avail_ -= static_cast<int>(n);
    }

    // Skips n bits (0 to 32) and gives the last k of them (k <= n) as a
    // number, without a branch on either.
    uint32_t take_last(unsigned k, unsigned n)
    {
        uint32_t value = static_cast<uint32_t>((bits_ >> 1) >> (63 - n)) & ((1u << k) - 1);
        skip(n);
        return value;
    }

    void store()
    {
        if (position() >= kRefillWord * 32)
            refill();
        int pos = position();
        rpos = static_cast<int16_t>(pos >> 5);
        bits_rd = static_cast<int16_t>(pos & 31);
        // From the words, as skip_bits sets it: the buffer may hold fewer
        // than 32 bits of the stream here.
        code_rd = window_at(rpos, bits_rd);
    }

private:
    int position() const { return next_ * 32 - avail_; }

    void refill()
    {
        rpos = static_cast<int16_t>(position() >> 5);
        readdat();
        next_ -= kRefillWord;
    }

    const uint32_t *words_;
    uint64_t bits_;
    int avail_;
    int next_;
};

namespace {

constexpr unsigned kMaxSymbolOutput = 259;  // length symbol 255 with base 4
constexpr uint32_t kMatchBit = 1u << (kSymbolShift + 8);  // symbol 256 or above
// The fast loop decodes up to four symbols an iteration (two entries of
// literal pairs, or literals and a copy): it runs while four more symbols
// are left in the Huffman block, three more bytes cannot reach the
// threshold, and 4 + 259 bytes fit before the ring's end.
constexpr int kFastSymbols = 4;
constexpr uint32_t kFastRingMargin = 4 + kMaxSymbolOutput;
// Symbols left in the Huffman block and bytes left before the threshold from
// which a fast-table build pays.
constexpr int kWorthBuilding = 512;

// The decoder's registers: everything decompress changes, held in locals
// (the ring and bit buffer pointers could otherwise be reloaded after every
// byte stored, since a char store may alias anything) and put back into the
// globals around each block header and at the end.
struct Registers {
    FastBits in;
    uint32_t dpos;
    int16_t left;
    uint32_t olddist[4];
    int oldnum;

    Registers() : in(buf_rd), dpos(dcpr_dpos), left(blocksize), oldnum(dcpr_oldnum)
    {
        std::memcpy(olddist, dcpr_olddist, sizeof olddist);
    }

    void save()
    {
        in.store();
        dcpr_dpos = dpos;
        blocksize = left;
        std::memcpy(dcpr_olddist, olddist, sizeof olddist);
        dcpr_oldnum = static_cast<int16_t>(oldnum);
    }

    void load()
    {
        in = FastBits(buf_rd);
        left = blocksize;
    }

    // The distance value of distance symbol s (after its width is skipped),
    // with the old-distance list updated as the decoder keeps it.
    uint32_t distance(unsigned s, const DistanceCode &dc)
    {
        uint32_t extra = 0;
        if (dc.extra_bits) {  // none for the recent distances
            extra = in.code() >> (32 - dc.extra_bits);
            in.skip(dc.extra_bits);
        }
        return remember_distance(s, dc, extra);
    }

    // The same with the extra bits' value already taken.
    uint32_t remember_distance(unsigned s, const DistanceCode &dc, uint32_t extra)
    {
        if (s < kOldDistances) {
            unsigned n = dc.first;
            uint32_t d = olddist[(oldnum - n) & 3];
            for (unsigned m = n; m >= 1; m--)
                olddist[(oldnum - m) & 3] = olddist[(oldnum - m + 1) & 3];
            olddist[oldnum & 3] = d;
            return d;
        }
        uint32_t d = dc.first + extra;
        oldnum = (oldnum + 1) & 3;
        olddist[oldnum] = d;
        return d;
    }

    // The copy's length from its length symbol's entry.
    unsigned take_length(uint32_t lentry, unsigned base)
    {
        in.skip(lentry & kTakesMask);
        return (lentry >> kLengthShift) + base;
    }
};

// Stores one entry's literal or literal pair; returns the symbols it took.
inline int put_literals(FastBits &in, uint32_t entry, unsigned char *out)
{
    in.skip(entry & kTakesMask);
    out[0] = static_cast<unsigned char>(entry >> kSymbolShift);
    if (entry & kPairFlag) {
        out[1] = static_cast<unsigned char>(entry >> kSecondShift);
        return 2;
    }
    return 1;
}

// Symbols with neither a wrap of the write position nor a per-symbol check
// of the threshold's exact place: the loop runs while dpos is below end
// (three bytes below the threshold at most, and 263 below the ring's end),
// at least four symbols are left in the Huffman block and the bit reader has
// its three refills' words below 1024. Returns the symbols decoded, at least
// one (the caller checked the conditions).
int decode_fast(Registers &regs, unsigned char *text, uint32_t mask, uint32_t safe, uint32_t end, int remaining)
{
    // A copy whose address never escapes, so that the compiler can keep it
    // in registers across the stores into the ring.
    Registers r = regs;
    uint32_t dpos = r.dpos;
    const int first_remaining = remaining;
    // Why each lookup comes before the refill that follows it: a refill
    // adds bits below the 11 a lookup takes whenever 11 or more are left,
    // so the index needs only the shifts of the symbols before it, and the
    // refill's work runs beside the table's load instead of in front of it.
    // 11 are left at the top of the loop (the caller's check for the first
    // time; a pair of literals leaves 11 of 33, a copy 22).
    do {
        uint32_t entry = fast_mn[r.in.top(VEK_TABLE_BITS)];
        r.in.ensure_fast();  // 33 bits at least: a literal entry and the next lookup, or a copy's symbol
        if (!(entry & kMatchBit)) {
            int n = put_literals(r.in, entry, text + dpos);
            dpos += n;
            remaining -= n;
            entry = fast_mn[r.in.top(VEK_TABLE_BITS)];
            r.in.ensure_fast();  // the copy's symbol and extra bits (32 at most), or another entry
            if (!(entry & kMatchBit)) {
                n = put_literals(r.in, entry, text + dpos);
                dpos += n;
                remaining -= n;
                continue;
            }
        }
        uint32_t extra = r.in.take_last((entry >> kExtraShift) & kExtraMask, entry & kTakesMask);
        remaining--;
        unsigned s = (entry >> kSymbolShift) & kSymbolMask;
        const DistanceCode &dc = distance_codes.code[s - kLiterals];
        uint32_t d = r.remember_distance(s, dc, extra);
        // Most distances take few extra bits and leave 11 for the length
        // symbol; only the others wait for the refill.
        uint32_t lentry;
        if (__builtin_expect(r.in.avail() >= VEK_TABLE_BITS, 1)) {
            lentry = fast_lg[r.in.top(VEK_TABLE_BITS)];
            r.in.ensure_fast();
        } else {
            r.in.ensure_fast();
            lentry = fast_lg[r.in.top(VEK_TABLE_BITS)];
        }
        unsigned len = r.take_length(lentry, dc.base);
        uint32_t src = (dpos - d - 1) & mask;
        if (src < safe) {
            // Neither end of the copy passes the ring's end (dpos by the
            // loop's margin, src by safe = ring size - 259).
            copy_match(text + dpos, text + src, len);
        } else {
            for (unsigned i = 0; i < len; i++, src = (src + 1) & mask)
                text[dpos + i] = text[src];
        }
        dpos += len;
    } while (dpos < end && remaining >= kFastSymbols && r.in.fast_ok());
    r.dpos = dpos;
    regs = r;
    return first_remaining - remaining;
}

// One symbol with every position wrapped and every check: near the ring's
// end, the threshold, the end of the Huffman block and readdat. It looks
// symbols up in the tables makecode built (the fast tables are derived from
// them, widths clamped alike), so that it needs no fast tables: a Huffman
// block of which only a few symbols are decoded costs no fast-table build.
uint32_t decode_one(Registers &r, unsigned char *text, uint32_t mask)
{
    r.in.ensure();
    unsigned s = dcpr_code_mn[r.in.top(VEK_TABLE_BITS)];
    r.in.skip(table_width(dcpr_wd_mn[s]));
    if (s < kLiterals) {
        text[r.dpos] = static_cast<unsigned char>(s);
        r.dpos = (r.dpos + 1) & mask;
        return 1;
    }
    const DistanceCode &dc = distance_codes.code[s - kLiterals];
    uint32_t d = r.distance(s, dc);
    r.in.ensure();
    unsigned l = dcpr_code_lg[r.in.top(VEK_TABLE_BITS)];
    r.in.skip(table_width(dcpr_wd_lg[l]));
    unsigned len = l + dc.base;
    uint32_t src = (r.dpos - d - 1) & mask;
    for (unsigned i = 0; i < len; i++) {
        text[r.dpos] = text[src];
        r.dpos = (r.dpos + 1) & mask;
        src = (src + 1) & mask;
    }
    return len;
}

}  // namespace

// The loop stops at the first symbol that brings dcpr_do to the threshold,
// as a symbol-by-symbol loop would; stretches of symbols that cannot reach
// it (nor the ring's end, nor the end of the Huffman block) go through the
// fast loop, the rest one symbol at a time.
extern "C" void decompress(void)
{
    unsigned char *const text = dcpr_text;
    const uint32_t mask = dcpr_dican;
    const uint32_t size = dcpr_dicsiz;
    const uint32_t safe = size - kMaxCopy;
    const int limit = dcpr_do_max;
    Registers r;
    int done = dcpr_do;

    while (done < limit) {
        if (r.left == 0) {
            r.save();
            dcpr_do = static_cast<int16_t>(done);
            int ok = calc_dectabs();
            r.load();
            done = dcpr_do;
            if (!ok)
                break;
        }
        r.in.readdat_if_due();
        // A block size of 0 stands for 65536 symbols, as the int16_t count
        // of a symbol loop goes round once before it is 0 again.
        int remaining = static_cast<uint16_t>(r.left) ? static_cast<uint16_t>(r.left) : 65536;
        uint32_t room = static_cast<uint32_t>(limit - done);
        // The fast loop's first lookup needs 11 bits in the buffer: always
        // so (decode_one leaves 22, the fast loop 11, a block header 33),
        // checked all the same, as the loop would read a wrong entry.
        if (room > kFastSymbols - 1 && remaining >= kFastSymbols && r.in.fast_ok() &&
            r.in.avail() >= VEK_TABLE_BITS && r.dpos < size - kFastRingMargin) {
            uint32_t end = std::min(r.dpos + room - (kFastSymbols - 1), size - kFastRingMargin);
            // Why the fast tables wait: their build (2 x 2048 entries) costs
            // more than a few hundred symbols through decode_one, and a short
            // member, a small block or a damaged stream often decodes no more.
            if (r.dpos < end && fast_tables_stale && (remaining >= kWorthBuilding && room >= kWorthBuilding))
                build_fast_tables();
            if (r.dpos < end && !fast_tables_stale) {
                uint32_t before = r.dpos;
                int used = decode_fast(r, text, mask, safe, end, remaining);
                done += static_cast<int>(r.dpos - before);
                r.left = static_cast<int16_t>(r.left - used);
                continue;
            }
        }
        done += static_cast<int>(decode_one(r, text, mask));
        r.left = static_cast<int16_t>(r.left - 1);
    }
    r.save();
    dcpr_do = static_cast<int16_t>(done);
}

extern "C" int decompress_blk(char *buf, unsigned int len)
{
    uint32_t start = dcpr_dpos;
    dcpr_do = 0;
    dcpr_do_max = static_cast<int16_t>(len - kMaxCopy);
    if (dcpr_size < dcpr_do_max)
        dcpr_do_max = static_cast<int16_t>(dcpr_size);
    if (dcpr_size > 0 && dcpr_do_max != 0) {
        decompress();
        uint32_t produced = static_cast<uint32_t>(dcpr_do);
        if (dcpr_do >= 0 && produced <= len && produced <= dcpr_dicsiz)
            read_ring(buf, start, produced);
    }
    dcpr_size -= dcpr_do;
    return dcpr_do;
}

extern "C" int unstore(char *buf, unsigned int len)
{
    unsigned total = 0;
    for (;;) {
        unsigned n = len - total;
        if (n > static_cast<uint32_t>(dcpr_size))
            n = static_cast<uint32_t>(dcpr_size);
        if (n > kStoredChunk)
            n = kStoredChunk;
        int got = read_adds_blk(reinterpret_cast<char *>(buf_rd), static_cast<int>(n));
        if (got <= 0)
            break;
        dcpr_size -= got;
        std::memcpy(buf + total, buf_rd, static_cast<size_t>(got));
        total += static_cast<unsigned>(got);
    }
    write_ring(reinterpret_cast<const unsigned char *>(buf), total);
    return static_cast<int>(total);
}

extern "C" int dcpr_adds_blk(char *buf, unsigned int len)
{
    int result;
    switch (t_fhead->method) {
    case 0:
        result = unstore(buf, len);
        break;
    case 1:
        result = decompress_blk(buf, len);
        break;
    default:
        std::printf("\nFile compressed with unknown method. Decompression not possible.\n");
        f_err = ERR_METHOD;
        result = 0;
        break;
    }
    // A count above the buffer length (a length below the contract's 260)
    // leaves nothing of the block in the buffer to check.
    int checked = result > 0 && static_cast<unsigned>(result) <= len ? result : 0;
    rd_crc = getcrc(rd_crc, reinterpret_cast<unsigned char *>(buf), checked);
    return result;
}

extern "C" void dcpr_comm_init(void)
{
    size_t n = comm_cpr_size > 0 ? static_cast<size_t>(comm_cpr_size) : 0;
    if (n > VEK_BUF_RD_WORDS * 4)
        n = VEK_BUF_RD_WORDS * 4;
    std::memcpy(buf_rd, comm, n);
    start_bit_stream();
}

extern "C" void dcpr_comm(int limit)
{
    if (limit < 1)  // no room even for the terminator
        return;
    uint16_t last_seen[kCommentPairSums] = {};
    if (comm_cpr_size == 0) {
        comm[0] = 0;
        return;
    }
    dcpr_comm_init();
    int length = static_cast<int>(read_bits(15));
    if (length >= limit)
        length = limit - 1;

    unsigned char *text = reinterpret_cast<unsigned char *>(comm);
    if (read_wd(VEK_TABLE_BITS, dcpr_code_mn, dcpr_wd_mn, VEK_MN_SYMBOLS)) {
        int i = 0;
        int pos = 0;
        while (i < length) {
            if (i > 1) {
                int sum = text[i - 1] + text[i - 2];
                pos = last_seen[sum];
                last_seen[sum] = static_cast<uint16_t>(i);
            }
            unsigned s = dcpr_code_mn[peek_bits(VEK_TABLE_BITS)];
            comment_skip_bits(dcpr_wd_mn[s]);
            if (s < 256) {
                text[i++] = static_cast<unsigned char>(s);
                continue;
            }
            for (unsigned n = s - 254; n > 0 && i < length; n--)
                text[i++] = text[pos++];
        }
    }
    text[length] = 0;
}
