// Member and comment decompression: the bit reader, the Huffman tables, the
// LZ77 dictionary and the comment decoder. The sort in sortrange decides which
// symbol receives which code, so it is part of the format and stays exactly as
// it is; speed comes from keeping the bit reader and the dictionary position
// in locals inside the symbol loop and from copying matches in 8-byte steps
// where that gives the same bytes as copying one at a time.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vek.h"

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

inline void swap_sorted(int a, int b)
{
    uint8_t f = sort_freq[a];
    sort_freq[a] = sort_freq[b];
    sort_freq[b] = f;
    uint16_t o = sort_org[a];
    sort_org[a] = sort_org[b];
    sort_org[b] = o;
}

void start_bit_stream()
{
    code_rd = word_of(buf_rd, 0);
    rpos = 0;
    bits_rd = 0;
}

// Old distances form a most-recent-first list L[n] = olddist[(oldnum - n) mod 4].
inline uint32_t &olddist_at(int n)
{
    return dcpr_olddist[(dcpr_oldnum - n) & 3];
}

uint32_t reuse_old_distance(int n)
{
    uint32_t d = olddist_at(n);
    for (int m = n; m >= 1; m--)
        olddist_at(m) = olddist_at(m - 1);
    olddist_at(0) = d;
    return d;
}

void push_new_distance(uint32_t d)
{
    dcpr_oldnum = static_cast<int16_t>((dcpr_oldnum + 1) & 3);
    dcpr_olddist[dcpr_oldnum] = d;
}

inline unsigned new_distance_base(uint32_t d)
{
    return d <= 255 ? 2 : d <= 8191 ? 3 : 4;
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

extern "C" void sortrange(int left, int right)
{
    int i = left;
    int j = right;
    uint8_t pivot = sort_freq[right];
    for (;;) {
        while (sort_freq[i] > pivot)
            i++;
        while (sort_freq[j] < pivot)
            j--;
        if (i > j)
            break;
        swap_sorted(i, j);
        i++;
        j--;
        if (i >= j)
            break;
    }
    if (left < j) {
        if (left < j - 1)
            sortrange(left, j);
        else if (sort_freq[left] < sort_freq[j])
            swap_sorted(left, j);
    }
    if (i < right) {
        if (i < right - 1)
            sortrange(i, right);
        else if (sort_freq[i] < sort_freq[right])
            swap_sorted(i, right);
    }
}

extern "C" void quicksort(int n)
{
    for (int k = n; k >= 0; k--)
        sort_org[k] = static_cast<uint16_t>(k);
    sortrange(0, n);
}

extern "C" int makecode(int width, int highest, uint8_t *widths, uint16_t *table)
{
    fast_tables_stale = true;
    std::memcpy(sort_freq, widths, static_cast<size_t>(highest) + 1);
    if (highest > 0)
        quicksort(highest);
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
    if (last != 0)
        for (int l = 1; l <= highest; l++)
            widths[l] = static_cast<uint8_t>((widths[l] + widths[l - 1]) % last);
    for (int l = 0; l <= highest; l++)
        if (widths[l] != 0)
            widths[l] = static_cast<uint8_t>(widths[l] + base);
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

void build_fast_tables()
{
    for (int i = 0; i < (1 << VEK_TABLE_BITS); i++) {
        fast_mn[i] = dcpr_code_mn[i] | (static_cast<uint32_t>(dcpr_wd_mn[dcpr_code_mn[i]]) << 16);
        fast_lg[i] = dcpr_code_lg[i] | (static_cast<uint32_t>(dcpr_wd_lg[dcpr_code_lg[i]]) << 16);
    }
    fast_tables_stale = false;
}

}  // namespace

// The bit reader works on a 64-bit buffer here: the next bits left-aligned,
// at least 32 of them, refilled one word at a time, so that a symbol costs
// one lookup and one shift. The words 1022 and 1023 may be loaded before the
// position reaches them; readdat follows when word 1024 would be next, and at
// the latest before the state goes back to the globals, so that between
// operations the globals are exactly what skip_bits would have left.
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

    void skip(unsigned n)  // n <= 31
    {
        bits_ <<= n;
        avail_ -= static_cast<int>(n);
        if (avail_ < 32) {
            if (__builtin_expect(next_ == VEK_BUF_RD_WORDS, 0))
                refill();
            bits_ |= static_cast<uint64_t>(word_of(words_, next_)) << (32 - avail_);
            next_++;
            avail_ += 32;
        }
    }

    void store()
    {
        if (position() >= kRefillWord * 32)
            refill();
        int pos = position();
        rpos = static_cast<int16_t>(pos >> 5);
        bits_rd = static_cast<int16_t>(pos & 31);
        code_rd = code();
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

// The block counters and the dictionary position live in locals here and go
// back to the globals around calc_dectabs and at the end; the dictionary and
// bit buffer pointers are read once, since every byte stored into the ring
// could otherwise alias them.
extern "C" void decompress(void)
{
    unsigned char *const text = dcpr_text;
    const uint32_t mask = dcpr_dican;
    const uint32_t safe = dcpr_dicsiz - kMaxCopy;
    const int limit = dcpr_do_max;
    FastBits in(buf_rd);
    uint32_t dpos = dcpr_dpos;
    int done = dcpr_do;
    int16_t left = blocksize;

    if (left != 0 && fast_tables_stale)
        build_fast_tables();
    while (done < limit) {
        if (left == 0) {
            in.store();
            dcpr_dpos = dpos;
            dcpr_do = static_cast<int16_t>(done);
            int ok = calc_dectabs();
            in = FastBits(buf_rd);
            done = dcpr_do;
            left = blocksize;
            if (!ok)
                break;
            build_fast_tables();
        }
        uint32_t entry = fast_mn[in.code() >> (32 - VEK_TABLE_BITS)];
        unsigned s = entry & 0xFFFF;
        in.skip(entry >> 16);
        left = static_cast<int16_t>(left - 1);

        if (s < 256) {
            text[dpos] = static_cast<unsigned char>(s);
            dpos = (dpos + 1) & mask;
            done++;
            continue;
        }

        uint32_t d;
        unsigned base;
        if (s <= 259) {
            int n = static_cast<int>(s) - 256;
            d = reuse_old_distance(n);
            base = n <= 1 ? 2 : 3;
        } else {
            unsigned k = s - 260;
            if (k <= 1) {
                d = k;
            } else {
                d = (1u << (k - 1)) + (in.code() >> (32 - (k - 1)));
                in.skip(k - 1);
            }
            push_new_distance(d);
            base = new_distance_base(d);
        }
        uint32_t lentry = fast_lg[in.code() >> (32 - VEK_TABLE_BITS)];
        in.skip(lentry >> 16);
        unsigned len = (lentry & 0xFFFF) + base;
        done += static_cast<int>(len);

        uint32_t src = (dpos - d - 1) & mask;
        if (src < safe && dpos < safe) {
            copy_forward(text + dpos, text + src, len);
            dpos = (dpos + len) & mask;
        } else {
            for (unsigned i = 0; i < len; i++) {
                text[dpos] = text[src];
                dpos = (dpos + 1) & mask;
                src = (src + 1) & mask;
            }
        }
    }
    in.store();
    dcpr_dpos = dpos;
    dcpr_do = static_cast<int16_t>(done);
    blocksize = left;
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
