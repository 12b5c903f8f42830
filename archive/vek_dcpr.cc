// Member and comment decompression: the bit reader, the Huffman tables, the
// LZ77 dictionary and the comment decoder. The sort in sortrange decides which
// symbol receives which code, so it is part of the format and stays exactly as
// it is (its result is recalled, not recomputed, when a construction's widths
// equal the previous ones). A block of dcpr_adds_blk is decoded straight into
// the reader's buffer and put into the ring when it is done (decode_block).
// Most of its symbols go through a fast loop (decode_fast) that reads the
// stream from a byte-order copy of the bit buffer, 56 bits or more a refill,
// decodes up to four symbols (two table entries of literal pairs) an
// iteration without checking the threshold or the Huffman block's end per
// symbol, and copies in 16- or 32-byte steps that may write past the copy's
// end; everything else goes one symbol at a time with every check
// (read_symbol), from makecode's own tables, so that the fast tables are built
// only when a long stretch follows.
#include <algorithm>
#include <utility>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek.h"
#include "vek_codes.h"
#include "vek_cpu.h"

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

// Entries of fast_mn: the bits the entry takes (its width; for a distance
// symbol its extra bits as well, so that the length symbol's bits are found
// with one shift; for two literals that the same 11 bits decide, both
// widths), and what it stands for: one or two literals in the top bytes, so
// that one 16-bit store writes them, or a distance symbol and the count of
// its extra bits.
constexpr uint32_t kTakesMask = 0x3F;
constexpr int kCountShift = 6;  // literals: how many (1 or 2)
constexpr uint32_t kCountMask = 3;
constexpr int kExtraShift = 8;
constexpr uint32_t kExtraMask = 0x1F;
constexpr uint32_t kDistanceFlag = 1u << 15;
constexpr int kValueShift = 16;
constexpr uint32_t kDistanceIndexMask = 0x1F;
constexpr unsigned kLiterals = 256;
constexpr unsigned kOldDistances = 260;
// Entries of fast_lg: the width in the low byte and the length symbol above it.
constexpr int kLengthShift = 8;
constexpr uint32_t kWidthMask = 0xFF;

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
static_assert(VEK_MN_SYMBOLS - kLiterals <= kDistanceIndexMask);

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
        uint32_t entry = w1;
        if (s1 >= kLiterals) {
            unsigned extra = distance_codes.code[s1 - kLiterals].extra_bits;
            entry += extra | (extra << kExtraShift) | kDistanceFlag | ((s1 - kLiterals) << kValueShift);
        } else {
            entry |= s1 << kValueShift | 1u << kCountShift;
            if (w1 < static_cast<unsigned>(VEK_TABLE_BITS)) {
                // After w1 bits the next 11-bit index has its top 11 - w1 bits
                // from i and w1 unknown low bits: the second symbol is decided
                // when all 2^w1 entries of that range hold the same symbol.
                int first = (i << w1) & (size - 1);
                int last = first + (1 << w1) - 1;
                unsigned s2 = dcpr_code_mn[first];
                if (last < main_table_filled && dcpr_code_mn[last] == s2 && s2 < kLiterals) {
                    unsigned w2 = table_width(dcpr_wd_mn[s2]);
                    entry += w2 | 1u << kCountShift | (s2 << (kValueShift + 8));
                }
            }
        }
        fast_mn[i] = entry;
        fast_lg[i] = table_width(dcpr_wd_lg[dcpr_code_lg[i]]) | (dcpr_code_lg[i] << kLengthShift);
    }
    fast_tables_stale = false;
}

}  // namespace

// The bit reader of the symbol-by-symbol steps, on a 64-bit buffer: the next
// bits left-aligned, the count of whole words taken into it kept in avail_ and
// next_. The words 1022 and 1023 may be loaded before the position reaches
// them; readdat follows when the position has reached word 1022 and before any
// word past 1023 is needed, at the latest before the state goes back to the
// globals, so that between operations the globals are exactly what skip_bits
// would have left. Every load is of a word below 1024.
class FastBits {
public:
    FastBits(const uint32_t *words, int pos) : words_(words)
    {
        int word = pos >> 5;
        bits_ = static_cast<uint64_t>(word_of(words_, word)) << 32 | word_of(words_, word + 1);
        bits_ <<= pos & 31;
        avail_ = 64 - (pos & 31);
        next_ = word + 2;
    }

    uint32_t code() const { return static_cast<uint32_t>(bits_ >> 32); }
    uint32_t top(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    int position() const { return next_ * 32 - avail_; }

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

    // readdat as soon as the position has reached word 1022, before a stretch
    // of the fast loop, which then finds the position below it.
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

// buf_rd with each word's bytes turned around, so that the stream's bits
// follow one another byte after byte and any 64 of them are one load. The
// fast loop reads only this copy, made afresh when it starts (the reader and
// the comment decoder write buf_rd between blocks) and after every readdat.
// The 16 bytes past the copy are never taken: see StreamBits.
alignas(64) unsigned char stream_bytes[VEK_BUF_RD_WORDS * 4 + 16];

void turn_words(int from)
{
    // Two words a step: turned around as one 64-bit value, the words then
    // swapped back into their places.
    int k = from;
    for (; k + 2 <= VEK_BUF_RD_WORDS; k += 2) {
        uint64_t pair;
        std::memcpy(&pair, buf_rd + k, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        pair = __builtin_bswap64(pair);
        pair = pair << 32 | pair >> 32;
#endif
        std::memcpy(stream_bytes + 4 * k, &pair, 8);
    }
    for (; k < VEK_BUF_RD_WORDS; k++) {
        uint32_t w = word_of(buf_rd, k);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap32(w);
#endif
        std::memcpy(stream_bytes + 4 * k, &w, 4);
    }
}

inline uint64_t load_be64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The fast loop's bit reader: 56 or more bits after every refill, which takes
// the next 8 bytes of stream_bytes in one load. Why: a refill then serves a
// whole copy (main symbol, 20 extra bits, length symbol: 42 bits) and the
// lookup after it, or two literal entries and the lookup after them, instead
// of one symbol. The bytes loaded past those counted are or-ed in below them;
// where they overlap bits already there, they are the same bits. An
// iteration of the fast loop starts below word 1022 and takes at most 53 bits
// and looks at 11 more, so the bits it uses lie below word 1024: the bytes
// past the copy are loaded but never used.
class StreamBits {
public:
    explicit StreamBits(int pos) { restart(pos); }

    void restart(int pos)
    {
        int byte = pos >> 3;
        bits_ = load_be64(stream_bytes + byte) << (pos & 7);
        next_ = stream_bytes + byte + 7;
        avail_ = 56 - static_cast<unsigned>(pos & 7);
    }

    void refill()
    {
        bits_ |= load_be64(next_) >> avail_;
        next_ += (63 - avail_) >> 3;
        avail_ |= 56;
    }

    uint64_t bits() const { return bits_; }
    uint32_t top(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    void skip(unsigned n)
    {
        bits_ <<= n;
        avail_ -= n;
    }
    int position() const { return static_cast<int>(next_ - stream_bytes) * 8 - static_cast<int>(avail_); }
    // Whether the position may have reached word 1022 (position() tells).
    bool near_refill() const { return next_ >= stream_bytes + kRefillWord * 4; }

private:
    const unsigned char *next_;
    uint64_t bits_;
    unsigned avail_;
};

constexpr unsigned kMaxSymbolOutput = 259;  // length symbol 255 with base 4
// The fast loop decodes up to four symbols an iteration (two entries of
// literal pairs, or a literal entry and a copy): it runs while four more
// symbols are left in the Huffman block.
constexpr int kFastSymbols = 4;
// Bytes a copy of the fast loop may write, and read from the ring: the
// longest copy in 32-byte steps.
constexpr unsigned kCopyReach = (kMaxSymbolOutput + 31) / 32 * 32;
// Bytes an iteration may write from its start: two literals and a copy.
constexpr unsigned kFastWrites = 2 + kCopyReach;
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

    Registers() : in(buf_rd, rpos * 32 + bits_rd), dpos(dcpr_dpos), left(blocksize), oldnum(dcpr_oldnum)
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
        in = FastBits(buf_rd, rpos * 32 + bits_rd);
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
};

// A symbol taken with every check, from the tables makecode built (the fast
// tables are derived from them, widths clamped alike), so that it needs no
// fast tables: a Huffman block of which only a few symbols are decoded costs
// no fast-table build. A literal gives length 0.
struct Symbol {
    unsigned literal;
    uint32_t distance;
    unsigned length;
};

Symbol read_symbol(Registers &r)
{
    r.in.ensure();
    unsigned s = dcpr_code_mn[r.in.top(VEK_TABLE_BITS)];
    r.in.skip(table_width(dcpr_wd_mn[s]));
    if (s < kLiterals)
        return {s, 0, 0};
    const DistanceCode &dc = distance_codes.code[s - kLiterals];
    uint32_t d = r.distance(s, dc);
    r.in.ensure();
    unsigned l = dcpr_code_lg[r.in.top(VEK_TABLE_BITS)];
    r.in.skip(table_width(dcpr_wd_lg[l]));
    return {0, d, l + dc.base};
}

// One symbol into the ring, every position wrapped: decompress without a
// block buffer.
uint32_t decode_one(Registers &r, unsigned char *text, uint32_t mask)
{
    Symbol sym = read_symbol(r);
    if (sym.length == 0) {
        text[r.dpos] = static_cast<unsigned char>(sym.literal);
        r.dpos = (r.dpos + 1) & mask;
        return 1;
    }
    uint32_t src = (r.dpos - sym.distance - 1) & mask;
    for (unsigned i = 0; i < sym.length; i++) {
        text[r.dpos] = text[src];
        r.dpos = (r.dpos + 1) & mask;
        src = (src + 1) & mask;
    }
    return sym.length;
}

// A block decoded straight into the reader's buffer: out[0] is the byte that
// goes to ring position start, and the ring is written only when the block is
// done. Why: the buffer is linear, so a copy needs no wrap and may write past
// its end (what it writes there is overwritten before the block is handed
// out), and the ring keeps, ahead of start, the older bytes that a distance of
// nearly the ring's size still reads. A copy reads the block's own bytes
// (back no further than the block's start) or the ring's older ones.
struct BlockOut {
    unsigned char *out;
    const unsigned char *ring;
    uint32_t start;
    uint32_t mask;
    uint32_t ring_safe;  // ring positions below it have kCopyReach bytes behind them

    // How far back distance d reaches within the ring: 1 to the ring's size
    // (d + 1 a multiple of the size reads the byte being replaced).
    uint32_t back(uint32_t d) const { return (d & mask) + 1; }
    uint32_t ring_position(unsigned o, uint32_t back) const { return (start + o - back) & mask; }
};

// Byte by byte, as the symbol loop copies, from the block or the ring.
__attribute__((noinline)) void copy_exact(const BlockOut &b, unsigned o, uint32_t back, unsigned len)
{
    for (unsigned i = 0; i < len; i++, o++)
        b.out[o] = back <= o ? b.out[o - back] : b.ring[b.ring_position(o, back)];
}

// A copy from fewer than 16 bytes back within the block: its bytes repeat.
__attribute__((noinline)) void copy_near(unsigned char *dst, uint32_t back, unsigned len)
{
    const unsigned char *src = dst - back;
    if (back >= 8) {
        for (unsigned i = 0; i < len; i += 8)
            copy8(dst + i, src + i);
    } else if (back == 1) {
        std::memset(dst, src[0], len);
    } else {
        for (unsigned i = 0; i < len; i++)
            dst[i] = src[i];
    }
}

inline void copy16(unsigned char *dst, const unsigned char *src)
{
    std::memcpy(dst, src, 16);
}

// len bytes in steps of 16 (src 16 or more bytes behind dst) or 32 (src 32
// or more behind, or in the ring), at least 32 bytes and at most kCopyReach
// written: what is written past len is the block's to overwrite. Every step
// reads bytes that are final. The 32-byte steps are one load and one store
// where the processor has such registers (the wide loop), two otherwise.
inline void copy_steps16(unsigned char *dst, const unsigned char *src, unsigned len)
{
    copy16(dst, src);
    copy16(dst + 16, src + 16);
    for (unsigned i = 32; i < len; i += 16)
        copy16(dst + i, src + i);
}

inline void copy_steps32(unsigned char *dst, const unsigned char *src, unsigned len)
{
    std::memcpy(dst, src, 32);
    for (unsigned i = 32; i < len; i += 32)
        std::memcpy(dst + i, src + i, 32);
}

// The copy of the fast loop: in steps, or exactly where the source is near,
// round the ring's end, or partly in the ring and partly in the block.
inline void copy_fast(const BlockOut &b, unsigned char *out, unsigned o, uint32_t back, unsigned len)
{
    if (back <= o) {
        if (__builtin_expect(back >= 32, 1))
            copy_steps32(out + o, out + o - back, len);
        else if (back >= 16)
            copy_steps16(out + o, out + o - back, len);
        else
            copy_near(out + o, back, len);
        return;
    }
    uint32_t from = b.ring_position(o, back);
    if (__builtin_expect(back >= o + len && from < b.ring_safe, 1))
        copy_steps32(out + o, b.ring + from, len);
    else
        copy_exact(b, o, back, len);
}

// Stores one entry's literal or literal pair (two bytes either way: the
// second is overwritten next when the entry has one); returns the symbols
// it took.
inline unsigned put_literals(StreamBits &in, uint32_t entry, unsigned char *out)
{
    in.skip(entry & kTakesMask);
    uint16_t both = static_cast<uint16_t>(entry >> kValueShift);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    both = __builtin_bswap16(both);
#endif
    std::memcpy(out, &both, 2);
    return (entry >> kCountShift) & kCountMask;
}

// Symbols with no per-symbol check of the threshold, the end of the Huffman
// block or the bit buffer's end: the loop runs while o is below end (where
// what an iteration writes stays below the threshold) and at least four
// symbols are left in the Huffman block; readdat is called within it as soon
// as the position reaches word 1022. Returns the symbols decoded, at least one
// (the caller checked the conditions).
__attribute__((always_inline)) inline int decode_fast_body(Registers &regs, const BlockOut &b, unsigned &o_io,
                                                           unsigned end, int remaining)
{
    unsigned o = o_io;
    // The block's buffer and mask in locals: the stores of bytes could
    // otherwise change them, for all the compiler knows.
    unsigned char *const out = b.out;
    const uint32_t mask = b.mask;
    Registers r = regs;
    const int first_remaining = remaining;
    int pos = r.in.position();
    turn_words(pos >> 5);
    StreamBits in(pos);
    in.refill();
    // Why each lookup comes before the refill that follows it: the refill
    // only adds bits below those the lookup takes, so its load runs beside
    // the table's.
    uint32_t entry = fast_mn[in.top(VEK_TABLE_BITS)];
    do {
        bool copy = entry & kDistanceFlag;
        if (!copy) {
            unsigned n = put_literals(in, entry, out + o);
            o += n;
            remaining -= static_cast<int>(n);
            entry = fast_mn[in.top(VEK_TABLE_BITS)];
            copy = entry & kDistanceFlag;
            if (!copy) {
                n = put_literals(in, entry, out + o);
                o += n;
                remaining -= static_cast<int>(n);
                entry = fast_mn[in.top(VEK_TABLE_BITS)];
            }
            in.refill();
        }
        if (copy) {
            // The distance symbol and its extra bits in one skip, then the
            // length symbol; the next entry is looked up before the copy.
            uint64_t before = in.bits();
            unsigned takes = entry & kTakesMask;
            in.skip(takes);
            uint32_t lentry = fast_lg[in.top(VEK_TABLE_BITS)];
            in.skip(lentry & kWidthMask);
            unsigned index = (entry >> kValueShift) & kDistanceIndexMask;
            // The last extra-bit-count bits of the takes bits.
            uint32_t extra = static_cast<uint32_t>((before >> 1) >> (63 - takes)) &
                             ((1u << ((entry >> kExtraShift) & kExtraMask)) - 1);
            entry = fast_mn[in.top(VEK_TABLE_BITS)];
            const DistanceCode &dc = distance_codes.code[index];
            uint32_t d = r.remember_distance(index + kLiterals, dc, extra);
            unsigned len = (lentry >> kLengthShift) + dc.base;
            copy_fast(b, out, o, (d & mask) + 1, len);
            o += len;
            remaining--;
            in.refill();
        }
        if (__builtin_expect(in.near_refill(), 0)) {
            int now = in.position();
            if (now >= kRefillWord * 32) {
                rpos = static_cast<int16_t>(now >> 5);
                readdat();
                turn_words(0);
                in.restart(now - kRefillWord * 32);
                in.refill();
                entry = fast_mn[in.top(VEK_TABLE_BITS)];
            }
        }
    } while (o < end && remaining >= kFastSymbols);
    r.in = FastBits(buf_rd, in.position());
    regs = r;
    o_io = o;
    return first_remaining - remaining;
}

int decode_fast_plain(Registers &regs, const BlockOut &b, unsigned &o, unsigned end, int remaining)
{
    return decode_fast_body(regs, b, o, end, remaining);
}

#if defined(__x86_64__)
// The same loop with shifts that need not go through the count register and
// 32-byte copy steps.
__attribute__((target("bmi2,avx2"))) int decode_fast_wide(Registers &regs, const BlockOut &b, unsigned &o,
                                                           unsigned end, int remaining)
{
    return decode_fast_body(regs, b, o, end, remaining);
}
#endif

int decode_fast(Registers &regs, const BlockOut &b, unsigned &o, unsigned end, int remaining)
{
#if defined(__x86_64__)
    if (vek::cpu_has(vek::kCpuBmi2Avx2))
        return decode_fast_wide(regs, b, o, end, remaining);
#endif
    return decode_fast_plain(regs, b, o, end, remaining);
}

// One block into b.out from out[0], as decompress would put it into the ring
// (the same symbols, counts and state). Returns the bytes decoded; dcpr_do
// is the block's count, which after a broken block header is the threshold:
// then the rest up to it is what the ring holds there, as the block is copied
// out of the ring.
unsigned decode_block(const BlockOut &b)
{
    const int limit = dcpr_do_max;
    Registers r;
    unsigned o = 0;
    bool broken = false;
    while (static_cast<int>(o) < limit) {
        if (r.left == 0) {
            r.save();
            dcpr_do = static_cast<int16_t>(o);
            int ok = calc_dectabs();
            r.load();
            if (!ok) {
                broken = true;
                break;
            }
        }
        r.in.readdat_if_due();
        // A block size of 0 stands for 65536 symbols, as the int16_t count
        // of a symbol loop goes round once before it is 0 again.
        int remaining = static_cast<uint16_t>(r.left) ? static_cast<uint16_t>(r.left) : 65536;
        int room = limit - static_cast<int>(o);
        if (remaining >= kFastSymbols && room > static_cast<int>(kFastWrites)) {
            // Why the fast tables wait: their build (2 x 2048 entries) costs
            // more than a few hundred symbols one at a time, and a short
            // member, a small block or a damaged stream often decodes no more.
            if (fast_tables_stale && remaining >= kWorthBuilding && room >= kWorthBuilding)
                build_fast_tables();
            if (!fast_tables_stale) {
                int used = decode_fast(r, b, o, static_cast<unsigned>(limit) - kFastWrites, remaining);
                r.left = static_cast<int16_t>(r.left - used);
                continue;
            }
        }
        Symbol sym = read_symbol(r);
        if (sym.length == 0) {
            b.out[o++] = static_cast<unsigned char>(sym.literal);
        } else {
            copy_exact(b, o, b.back(sym.distance), sym.length);
            o += sym.length;
        }
        r.left = static_cast<int16_t>(r.left - 1);
    }
    r.save();
    if (broken) {
        for (unsigned i = o; static_cast<int>(i) < dcpr_do; i++)
            b.out[i] = b.ring[(b.start + i) & b.mask];
        return o;
    }
    dcpr_do = static_cast<int16_t>(o);
    return o;
}

}  // namespace

// The loop stops at the first symbol that brings dcpr_do to the threshold,
// as a symbol-by-symbol loop would. Blocks of dcpr_adds_blk go through
// decode_block; this is the ring's own loop, one symbol at a time.
extern "C" void decompress(void)
{
    unsigned char *const text = dcpr_text;
    const uint32_t mask = dcpr_dican;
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
        if (len <= dcpr_dicsiz) {
            // The block, at most len - 2 bytes, fits the buffer and the ring.
            BlockOut b{reinterpret_cast<unsigned char *>(buf), dcpr_text, start, dcpr_dican,
                       dcpr_dicsiz - kCopyReach};
            write_ring(b.out, decode_block(b));
        } else {
            decompress();
            uint32_t produced = static_cast<uint32_t>(dcpr_do);
            if (dcpr_do >= 0 && produced <= len && produced <= dcpr_dicsiz)
                read_ring(buf, start, produced);
        }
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
