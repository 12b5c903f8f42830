#include "lz_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bit_writer.h"
#include "huffman.h"
#include "vek.h"

namespace vekpack {

namespace {

constexpr uint32_t kWindow = 1u << VEK_DIC_MAX_LOG;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr size_t kMaxBack = kWindow - 1;
constexpr unsigned kMaxLengthSymbol = VEK_LG_SYMBOLS - 1;
constexpr unsigned kMaxCopy = kMaxLengthSymbol + 4;  // the longest copy any distance codes
constexpr int kNewDistanceSymbol = 260;
constexpr size_t kCommentMaxText = 32767;
constexpr unsigned kCommentMaxCopy = 27;
constexpr int kCommentPairSums = 511;
constexpr int32_t kNoPosition = -1;

// A position is encoded only once the bytes that its match and the lazy look
// at the next position can read are buffered (or the member has ended).
constexpr size_t kLookahead = kMaxCopy + 1 + 3;
// The fast levels search sparser after a number of positions without a
// match, passing over at most kMaxSkip at a time.
constexpr size_t kMaxSkip = 64;
static_assert(kMaxSkip < kLookahead);
// The buffer holds the window behind the position being encoded, what is
// buffered ahead of it, and room to take fed bytes in large pieces.
constexpr size_t kBufferSize = 2 * size_t{kWindow} + 2 * kLookahead;

// Rough costs in bits, to choose between literals and the kinds of copies.
constexpr int kLiteralBits = 6;
constexpr int kSymbolBits = 8;
constexpr int kLengthBits = 4;

int bit_length(uint32_t v)
{
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

size_t match_length(const uint8_t *a, const uint8_t *b, size_t max)
{
    size_t n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

struct Match {
    unsigned len = 0;
    uint32_t back = 0;
    int old_index = -1;  // >= 0: one of the recent distances
    int gain = 0;        // bits saved against literals

    bool found() const { return len > 0; }
};

int copy_gain(unsigned len, int distance_bits)
{
    return static_cast<int>(len) * kLiteralBits - (kSymbolBits + kLengthBits + distance_bits);
}

// Scores the copy of the bytes at pos from back bytes behind them, coded
// through recent distance old_index (or as a new distance when -1), no
// longer than avail nor than the length code reaches, and keeps it in best
// when it can be coded and saves more bits. True when best took it.
bool consider_copy(const uint8_t *b, size_t pos, size_t avail, uint32_t back, int old_index, Match &best)
{
    const uint32_t d = back - 1;
    const unsigned base = old_index >= 0 ? old_distance_base(old_index) : new_distance_base(d);
    size_t max = std::min<size_t>(avail, kMaxLengthSymbol + base);
    unsigned len = static_cast<unsigned>(match_length(b + pos, b + pos - back, max));
    int gain = copy_gain(len, old_index >= 0 || d <= 1 ? 0 : bit_length(d) - 1);
    if (len < base || gain <= best.gain)
        return false;
    best = {len, back, old_index, gain};
    return true;
}

// Recent distances, most recent first, kept as the decoder keeps them.
class RecentDistances {
public:
    const std::array<uint32_t, 4> &list() const { return list_; }

    void reuse(int n)
    {
        uint32_t d = list_[static_cast<size_t>(n)];
        for (int m = n; m >= 1; m--)
            list_[static_cast<size_t>(m)] = list_[static_cast<size_t>(m - 1)];
        list_[0] = d;
    }
    void push(uint32_t d)
    {
        for (size_t m = 3; m >= 1; m--)
            list_[m] = list_[m - 1];
        list_[0] = d;
    }

    // The distances a piece of a member starts with: the decoder has those
    // the piece before left, which the piece's encoder does not know. No
    // copy can reach this far back, so none of them is used until the piece
    // has put its own in their place.
    static RecentDistances unknown()
    {
        RecentDistances r;
        r.list_.fill(kUnknownDistance);
        return r;
    }

private:
    static constexpr uint32_t kUnknownDistance = 0x7FFFFFFF;
    std::array<uint32_t, 4> list_{};
};

// The bytes of the stream around the position being encoded: at least the
// window behind it and whatever has been fed ahead of it. Positions are
// buffer indices; sliding the buffer down moves them all by the same amount,
// so the hash chains are moved with it.
class Window {
public:
    // hash_bits: the size of the table of chain heads; links: the number of
    // links kept (a power of two up to the window, or 0 when no search goes
    // beyond the newest candidate). A search follows links only within
    // max_back, and the link of a position that near has not been
    // overwritten by a later one, so links beyond max_back + 1 would never be
    // read; the link of a farther newest candidate may be a later position's,
    // which lies beyond the candidate and ends the search as its own would.
    Window(int hash_bits, size_t links)
        : buf_(new uint8_t[kBufferSize]), hash_shift_(32 - hash_bits), head_(size_t{1} << hash_bits, kNoPosition),
          prev_(links, kNoPosition), link_mask_(links > 0 ? links - 1 : 0)
    {
    }

    const uint8_t *data() const { return buf_.get(); }
    size_t end() const { return end_; }
    size_t room() const { return kBufferSize - end_; }

    // Appends what fits of data; the caller slides first when room is short.
    size_t append(std::span<const uint8_t> data)
    {
        size_t n = std::min(data.size(), room());
        std::memcpy(buf_.get() + end_, data.data(), n);
        end_ += n;
        return n;
    }

    // Drops the bytes more than a window behind keep; returns how far every
    // position moved down.
    size_t slide(size_t keep)
    {
        size_t shift = keep > kWindow ? keep - kWindow : 0;
        if (shift == 0)
            return 0;
        std::memmove(buf_.get(), buf_.get() + shift, end_ - shift);
        end_ -= shift;
        hashed_ -= std::min(hashed_, shift);
        phase_ = (phase_ + shift) & kWindowMask;
        const int32_t s = static_cast<int32_t>(shift);
        for (int32_t &p : head_)
            p = std::max(p - s, kNoPosition);
        for (int32_t &p : prev_)
            p = std::max(p - s, kNoPosition);
        return shift;
    }

    // Forgets every byte and position: the state of a new window. The links
    // may stay: a search reaches a position only through the heads or the
    // links of positions hashed since, and hashing a position writes its
    // link first.
    void clear()
    {
        end_ = 0;
        hashed_ = 0;
        phase_ = 0;
        std::fill(head_.begin(), head_.end(), kNoPosition);
    }

    // Puts the positions up to end (exclusive) into the hash chains.
    void hash_up_to(size_t end)
    {
        end = std::min(end, end_ >= 4 ? end_ - 3 : 0);  // the hash reads four bytes
        for (; hashed_ < end; hashed_++) {
            uint32_t h = hash(hashed_);
            if (!prev_.empty())
                prev_[slot(hashed_)] = head_[h];
            head_[h] = static_cast<int32_t>(hashed_);
        }
    }
    // Leaves the positions up to end out of the chains (inside a long match).
    void skip_hashing_to(size_t end) { hashed_ = std::max(hashed_, end); }

    // The table of chain heads and the slot of pos in it, for the level 1
    // loop: it puts each position it reaches at the head of its chain
    // itself, and then tells skip_hashing_to how far it went.
    int32_t *heads() { return head_.data(); }
    uint32_t hash_at(size_t pos) const { return hash(pos); }

    // Best copy at pos from the recent distances or the hash chain, its
    // source no earlier than floor, its end no later than limit.
    Match best(size_t pos, size_t floor, size_t limit, const std::array<uint32_t, 4> &recent, int max_chain,
               unsigned nice, uint32_t max_back, uint32_t far_back) const
    {
        const uint8_t *b = buf_.get();
        Match result;
        size_t avail = limit - pos;
        if (avail < 2)
            return result;
        const uint16_t first_two = load16(b + pos);
        for (int n = 0; n < 4; n++) {
            uint32_t back = recent[static_cast<size_t>(n)] + 1;
            if (back <= pos - floor && load16(b + pos - back) == first_two)
                consider_copy(b, pos, avail, back, n, result);
        }
        // The byte just past the best length is read below: stay inside limit.
        if (avail < 4 || result.len >= nice || result.len >= avail)
            return result;

        // The newest candidate may lie anywhere in the window (a repeat far
        // back, like a file packed twice, is found through it); the chain
        // beyond it stays within max_back, since far candidates cost cache
        // misses out of proportion to what they save.
        const int32_t reach = static_cast<int32_t>(pos - std::min<size_t>({pos - floor, kMaxBack, far_back}));
        const int32_t near = static_cast<int32_t>(pos - std::min<size_t>({pos - floor, kMaxBack, max_back}));
        const uint32_t first_four = load32(b + pos);
        int32_t cand = head_[hash(pos)];
        int32_t lowest = reach;
        for (int chain = max_chain; cand >= lowest && chain > 0; chain--, lowest = near) {
            size_t c = static_cast<size_t>(cand);
            if (c >= pos)  // a position not encoded yet cannot be a source
                break;
            // Only a candidate longer than the best so far can win: check the
            // byte just past the best length before comparing the whole run.
            if (b[c + result.len] == b[pos + result.len] && load32(b + c) == first_four &&
                consider_copy(b, pos, avail, static_cast<uint32_t>(pos - c), -1, result) &&
                (result.len >= nice || result.len == avail))
                break;
            if (chain == 1)  // spares the link's cache miss
                break;
            int32_t next = prev_[slot(c)];
            if (next >= cand)  // the slot holds a newer position: the chain ends
                break;
            cand = next;
        }
        return result;
    }

private:
    // Chain candidates must match four bytes, so the hash takes four.
    uint32_t hash(size_t pos) const { return load32(buf_.get() + pos) * 2654435761u >> hash_shift_; }
    // A position's link in prev_. Sliding moves every position down by an
    // amount that is rarely a multiple of the window, so the slot carries
    // what the slides took off: a link stays where it was written, and the
    // chains after a slide are the chains before it (an encoder that has
    // slid finds the same matches as a fresh one).
    size_t slot(size_t pos) const { return (pos + phase_) & link_mask_; }

    std::unique_ptr<uint8_t[]> buf_;
    int hash_shift_;
    size_t end_ = 0;
    size_t hashed_ = 0;  // positions below this are in the chains (or skipped)
    size_t phase_ = 0;   // the slides' total shift, modulo the window
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    size_t link_mask_;
};

// The block writer's bit output, in the format of BitWriter (fields first bit
// first, 32 bits to a word, each word as four little-endian bytes), with
// room for a whole block made before it is written, so that a field costs a
// shift and, every 32 bits, one store.
class WordWriter {
public:
    // Fields are put through a run that keeps the bit buffer and the write
    // position in locals: a store into the byte buffer may alias any field
    // of the writer, which would otherwise be reloaded and stored again
    // around every word.
    class Run {
    public:
        // value below 2^n, 0 <= n <= 32
        void put(uint32_t value, int n)
        {
            acc_ = (acc_ << n) | value;
            pending_ += n;
            if (pending_ >= 32) {
                pending_ -= 32;
                store(static_cast<uint32_t>(acc_ >> pending_));
            }
        }

    private:
        friend class WordWriter;
        Run(uint64_t acc, int pending, uint8_t *at) : acc_(acc), pending_(pending), at_(at) {}
        void store(uint32_t w)
        {
            at_[0] = static_cast<uint8_t>(w);
            at_[1] = static_cast<uint8_t>(w >> 8);
            at_[2] = static_cast<uint8_t>(w >> 16);
            at_[3] = static_cast<uint8_t>(w >> 24);
            at_ += 4;
        }

        uint64_t acc_;
        int pending_;
        uint8_t *at_;
    };

    // A run that may put this many more bits; it never writes beyond them.
    // The buffer is kept from member to member, and never cleared: every
    // byte handed over was stored first.
    Run start(uint64_t bits)
    {
        size_t need = used_ + static_cast<size_t>(bits / 8) + 8;
        if (capacity_ < need) {
            size_t grown = std::max(need, 2 * capacity_);
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
            if (used_ > 0)  // no buffer yet before the first block
                std::memcpy(bigger.get(), bytes_.get(), used_);
            bytes_ = std::move(bigger);
            capacity_ = grown;
        }
        return Run(acc_, pending_, bytes_.get() + used_);
    }
    // Takes back what the run wrote.
    void end(const Run &run)
    {
        acc_ = run.acc_;
        pending_ = run.pending_;
        used_ = static_cast<size_t>(run.at_ - bytes_.get());
    }

    template <typename Take>
    void hand_over(Take &&take)
    {
        if (used_ == 0)
            return;
        take(std::span<const uint8_t>(bytes_.get(), used_));
        used_ = 0;
    }

    // Completes the last word with zero bits; hand_over then takes it.
    // Returns how many bits were added.
    int end_stream()
    {
        Run run = start(32);
        int padding = run.pending_ > 0 ? 32 - run.pending_ : 0;
        if (run.pending_ > 0)
            run.store(static_cast<uint32_t>(run.acc_ << (32 - run.pending_)));
        end(run);
        pending_ = 0;
        acc_ = 0;
        return padding;
    }

private:
    uint64_t acc_ = 0;
    int pending_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// A token as the block keeps it until its codes are known: the main symbol
// (bits 0-8), the length symbol (9-16), the number of extra bits (17-21) and
// the extra bits (32-63). A literal is its byte. Eight bytes instead of a
// Token's twelve, and stores of a plain integer type, which the compiler
// need not assume to change the writer's own fields.
using PackedToken = uint64_t;

// A literal's length symbol: the slot just past the length code, whose
// width and code the block sets to 0, so that writing it writes nothing.
constexpr unsigned kNoLength = VEK_LG_SYMBOLS;
constexpr PackedToken kLiteralTag = PackedToken{kNoLength} << 9;
// The most extra bits a main symbol has (the highest distance class).
constexpr unsigned kMaxExtraBits = VEK_MN_SYMBOLS - 1 - kNewDistanceSymbol - 1;
static_assert(kMaxExtraBits + VEK_TABLE_BITS <= 32, "a copy's extra bits and length code fit one field");

PackedToken pack_literal(uint8_t byte)
{
    return byte | kLiteralTag;
}

PackedToken pack_token(const Token &t)
{
    if (t.symbol < 256)
        return pack_literal(static_cast<uint8_t>(t.symbol));
    return PackedToken{t.symbol} | PackedToken{t.length_symbol} << 9 | PackedToken{t.extra_bits} << 17 |
           PackedToken{t.extra} << 32;
}

class BlockWriter {
public:
    explicit BlockWriter(int block_symbols)
        : block_symbols_(static_cast<size_t>(std::clamp(block_symbols, 1, 32767))),
          pending_(new PackedToken[block_symbols_])
    {
    }

    // True when the block is full and was written out.
    bool add(const Token &t)
    {
        main_count_[t.symbol]++;
        if (t.symbol >= 256)
            length_count_[t.length_symbol]++;
        pending_[count_++] = pack_token(t);
        if (count_ < block_symbols_)
            return false;
        flush();
        return true;
    }

    bool add_literal(uint8_t byte)
    {
        main_count_[byte]++;
        pending_[count_++] = pack_literal(byte);
        if (count_ < block_symbols_)
            return false;
        flush();
        return true;
    }

    // Where the next literals go, for a loop that keeps the place in locals
    // (see encode_fast): at most until full, where the block must be
    // written; moved() takes the place back.
    struct Cursor {
        PackedToken *at;
        PackedToken *full;
        uint32_t *main_count;
    };
    Cursor cursor()
    {
        return {pending_.get() + count_, pending_.get() + block_symbols_, main_count_.data()};
    }
    void moved(const Cursor &c) { count_ = static_cast<size_t>(c.at - pending_.get()); }

    WordWriter &bits() { return out_; }

    // Writes the open block and hands the rest of the stream to take;
    // returns how many zero bits completed its last word.
    template <typename Take>
    int finish(Take &&take)
    {
        flush();
        int padding = out_.end_stream();
        out_.hand_over(take);
        return padding;
    }

    void flush()
    {
        if (count_ == 0)
            return;
        // The codes and width lists live on the writer, reused block after
        // block: small members make many blocks, and building them on the
        // heap cost more than the sort of the widths.
        build_code_into(main_count_, main_code_);
        build_code_into(length_count_, length_code_);
        length_code_.widths[kNoLength] = 0;
        length_code_.codes[kNoLength] = 0;
        width_list_of(std::span<const uint8_t>(main_code_.widths.data(), main_code_.size), main_list_);
        width_list_of(std::span<const uint8_t>(length_code_.widths.data(), length_code_.size), length_list_);

        // A main symbol, its extra bits (a distance below the window) and a
        // length symbol.
        constexpr uint64_t kMaxTokenBits = 2 * VEK_TABLE_BITS + VEK_DIC_MAX_LOG - 1;
        WordWriter::Run run = out_.start(kMaxTokenBits * count_ + main_list_.bits + length_list_.bits + 15);
        main_list_.write(run);
        length_list_.write(run);
        run.put(static_cast<uint32_t>(count_), 15);
        const uint16_t *main_codes = main_code_.codes.data();
        const uint8_t *main_widths = main_code_.widths.data();
        const uint16_t *length_codes = length_code_.codes.data();
        const uint8_t *length_widths = length_code_.widths.data();
        // The extra bits and the length code go in one field, and a
        // literal's writes nothing: no branch on the token's kind, which the
        // data decides and the processor would often guess wrong.
        for (PackedToken t : std::span<const PackedToken>(pending_.get(), count_)) {
            const unsigned symbol = t & 0x1FF;
            const unsigned length_symbol = (t >> 9) & 0xFF;
            const int length_width = length_widths[length_symbol];
            run.put(main_codes[symbol], main_widths[symbol]);
            run.put(static_cast<uint32_t>(t >> 32) << length_width | length_codes[length_symbol],
                    static_cast<int>((t >> 17) & 0x1F) + length_width);
        }
        out_.end(run);
        count_ = 0;
        main_count_.fill(0);
        length_count_.fill(0);
    }

private:
    size_t block_symbols_;
    std::unique_ptr<PackedToken[]> pending_;  // the block's tokens, count_ of them
    size_t count_ = 0;
    std::array<uint32_t, VEK_MN_SYMBOLS> main_count_{};  // of pending_
    std::array<uint32_t, VEK_LG_SYMBOLS> length_count_{};
    BlockCode main_code_, length_code_;
    WidthList main_list_, length_list_;
    WordWriter out_;
};

}  // namespace

unsigned old_distance_base(int n)
{
    return n <= 1 ? 2 : 3;
}

unsigned new_distance_base(uint32_t d)
{
    return d <= 255 ? 2 : d <= 8191 ? 3 : 4;
}

Token literal_token(uint8_t byte)
{
    return {byte, 0, 0, 0};
}

Token old_distance_token(int n, unsigned len)
{
    return {static_cast<uint16_t>(256 + n), static_cast<uint16_t>(len - old_distance_base(n)), 0, 0};
}

Token new_distance_token(uint32_t d, unsigned len)
{
    int k = d <= 1 ? static_cast<int>(d) : bit_length(d);
    Token t{static_cast<uint16_t>(kNewDistanceSymbol + k), static_cast<uint16_t>(len - new_distance_base(d)), 0, 0};
    if (k >= 2) {
        t.extra_bits = static_cast<uint8_t>(k - 1);
        t.extra = d - (1u << (k - 1));
    }
    return t;
}

std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, int block_symbols)
{
    BlockWriter writer(block_symbols);
    for (const Token &t : tokens) {
        // The block's counts have a slot per symbol its codes can send; a
        // symbol beyond them would be counted outside the arrays.
        if (t.symbol >= VEK_MN_SYMBOLS || (t.symbol >= 256 && t.length_symbol >= VEK_LG_SYMBOLS))
            throw std::invalid_argument("encode_tokens: a symbol beyond the main or length code");
        // No main symbol has more extra bits, and the block writes them
        // with the length code in one field of at most 32 bits.
        if (t.symbol >= 256 && (t.extra_bits > kMaxExtraBits || t.extra >> t.extra_bits != 0))
            throw std::invalid_argument("encode_tokens: extra bits beyond their count");
        writer.add(t);
    }
    std::vector<uint8_t> packed;
    writer.finish([&packed](std::span<const uint8_t> bytes) { packed.assign(bytes.begin(), bytes.end()); });
    return packed;
}

EncoderOptions level_options(int level)
{
    // chain, nice, good, lazy (0: greedy), insert limit of greedy matches,
    // reach in KiB, log2 of the chain heads
    struct Row {
        int chain, nice, good, lazy, insert;
        uint32_t reach_kib;
        int hash_bits;
    };
    // Chains reach max_back (KiB) only, except at the highest levels.
    static constexpr Row rows[] = {
        {1, 16, 4, 0, 4, 32, 14},        {2, 24, 4, 0, 8, 64, 15},         {4, 32, 4, 0, 16, 64, 15},
        {4, 32, 4, 8, 0, 64, 16},        {8, 64, 8, 16, 0, 128, 16},       {12, 128, 8, 16, 0, 128, 16},
        {32, 128, 16, 32, 0, 512, 16},   {128, 258, 32, 128, 0, 1024, 16}, {1024, 258, 32, 258, 0, 1024, 16},
    };
    const Row &r = rows[std::clamp(level, 1, 9) - 1];
    EncoderOptions o;
    o.max_chain = r.chain;
    o.nice_length = r.nice;
    o.good_length = r.good;
    o.lazy_limit = r.lazy;
    o.insert_limit = r.insert;
    o.max_back = std::min<uint32_t>(r.reach_kib * 1024, kWindow) - 1;
    o.far_back = r.lazy > 0 ? kWindow - 1 : o.max_back;
    o.skip_after = level < 9 ? 32 : 0;
    o.hash_bits = r.hash_bits;
    return o;
}

// The links a search with these options can follow.
static size_t links_for(const EncoderOptions &o)
{
    if (o.max_chain <= 1)
        return 0;
    return std::min<size_t>(std::bit_ceil(size_t{std::min<uint32_t>(o.max_back, kMaxBack)} + 1), kWindow);
}

// The member being encoded: its position in the window, the lazy match
// carried to the next position, the recent distances and the open block.
struct StreamEncoder::State {
    explicit State(const EncoderOptions &o)
        : options(o), window(std::clamp(o.hash_bits, 10, 20), links_for(o)), writer(o.block_symbols)
    {
    }

    EncoderOptions options;
    Window window;
    size_t pos = 0;    // next position to encode
    size_t floor = 0;  // copies reach no further back than this
    RecentDistances recent;
    BlockWriter writer;
    Match carried;     // the match found at pos by the previous look ahead
    bool have_carried = false;
    unsigned misses = 0;  // positions since the last match (fast levels)

    void add(const Token &t, const ByteSink &out)
    {
        if (writer.add(t))
            writer.bits().hand_over(out);
    }
    void add_literal(uint8_t byte, const ByteSink &out)
    {
        if (writer.add_literal(byte))
            writer.bits().hand_over(out);
    }

    void take_in(std::span<const uint8_t> data, const ByteSink *out);
    void encode_up_to(size_t limit, size_t stop, const ByteSink &out);
    void encode_fast(size_t limit, size_t stop, const ByteSink &out);
    void emit_match(const Match &m, const ByteSink &out);
    void literal_after_miss(size_t limit, const ByteSink &out);
    void take_match(const Match &m, bool hash_inside, const ByteSink &out);
};

// Codes match at pos and moves past it; the positions inside it go into the
// hash chains only when hash_inside (a long match's are left out at the
// fast levels: they rarely start a better copy and cost a hash each).
void StreamEncoder::State::take_match(const Match &m, bool hash_inside, const ByteSink &out)
{
    misses = 0;
    emit_match(m, out);
    pos += m.len;
    if (hash_inside)
        window.hash_up_to(pos);
    else
        window.skip_hashing_to(pos);
}

// The literal at pos, found no match for. Below level 9, a long run of
// positions without a match (packed or machine data) is searched more and
// more sparsely; the positions passed over are not hashed. The skip never
// passes what is buffered, and never depends on where the caller stops (the
// look ahead is longer than kMaxSkip).
void StreamEncoder::State::literal_after_miss(size_t limit, const ByteSink &out)
{
    const uint8_t *b = window.data();
    const unsigned skip_after = options.skip_after;
    add_literal(b[pos], out);
    pos++;
    if (skip_after > 0 && ++misses > skip_after) {
        size_t skip = std::min<size_t>({misses / skip_after, kMaxSkip, limit - pos});
        for (size_t end = pos + skip; pos < end; pos++)
            add_literal(b[pos], out);
        window.skip_hashing_to(pos);
    }
}

void StreamEncoder::State::emit_match(const Match &m, const ByteSink &out)
{
    if (m.old_index >= 0) {
        add(old_distance_token(m.old_index, m.len), out);
        recent.reuse(m.old_index);
    } else {
        add(new_distance_token(m.back - 1, m.len), out);
        recent.push(m.back - 1);
    }
}

// Greedy encoding with one candidate per position (level 1): the general
// search's loop over the chain, its four recent distances and its separate
// hashing pass cost more than the one candidate they serve. Here a position
// is hashed while its candidate is fetched, and only the two most recent
// distances are tried (the older two rarely win at this level and cost a
// compare each at every position). The choices depend on the same bytes as
// the general search's (nothing at or beyond limit, and limit lies a look
// ahead beyond pos until the member ends), so where a call stops does not
// change the output.
void StreamEncoder::State::encode_fast(size_t limit, size_t stop, const ByteSink &out)
{
    const uint8_t *b = window.data();
    const EncoderOptions &o = options;
    const unsigned insert_limit = static_cast<unsigned>(std::max(o.insert_limit, 0));
    const unsigned skip_after = o.skip_after;
    const size_t max_back = std::min<size_t>(o.max_back, kMaxBack);
    // Positions a stored history, or a match cut off at the buffer's end,
    // left unhashed. Inside the loop every position is hashed as it is
    // reached, or skipped.
    window.hash_up_to(pos);
    // The position, the run of misses and where the literals go live in
    // locals until a match is taken: the stores of tokens and counts could
    // otherwise change them as far as the compiler knows, and they would be
    // reloaded and stored at every position.
    int32_t *const heads = window.heads();
    size_t p = pos;
    unsigned run = misses;
    bool literals_since_match = false;  // the positions they passed are hashed or skipped
    BlockWriter::Cursor cursor = writer.cursor();
    auto put_literal = [&](uint8_t byte) {
        cursor.main_count[byte]++;
        *cursor.at++ = pack_literal(byte);
        if (cursor.at == cursor.full) {
            writer.moved(cursor);
            writer.flush();
            writer.bits().hand_over(out);
            cursor = writer.cursor();
        }
    };
    while (p < stop) {
        const size_t avail = limit - p;
        if (avail < 4) {  // the member's last bytes: too few for a hash
            put_literal(b[p]);
            p++;
            literals_since_match = true;
            continue;
        }
        // One hash and one access of the table serve the search and the
        // insertion.
        int32_t &head = heads[window.hash_at(p)];
        const int32_t cand = head;
        head = static_cast<int32_t>(p);
        const uint32_t first_four = load32(b + p);
        const size_t reach = std::min(p - floor, max_back);
        Match match;
        for (int n = 0; n < 2; n++) {
            // Both recent distances code copies from two bytes, but a copy
            // shorter than three bytes saves nothing over literals.
            uint32_t back = recent.list()[static_cast<size_t>(n)] + 1;
            if (back <= p - floor && ((load32(b + p - back) ^ first_four) & 0xFFFFFFu) == 0)
                consider_copy(b, p, avail, back, n, match);
        }
        if (cand >= 0 && p - static_cast<size_t>(cand) <= reach && load32(b + cand) == first_four)
            consider_copy(b, p, avail, static_cast<uint32_t>(p - static_cast<size_t>(cand)), -1, match);
        if (!match.found()) {
            // As literal_after_miss: sparser after a run of misses.
            put_literal(b[p]);
            p++;
            literals_since_match = true;
            if (skip_after > 0 && ++run > skip_after) {
                size_t skip = std::min<size_t>({run / skip_after, kMaxSkip, limit - p});
                for (size_t end = p + skip; p < end; p++)
                    put_literal(b[p]);
            }
            continue;
        }
        writer.moved(cursor);
        window.skip_hashing_to(p + 1);
        pos = p;
        take_match(match, match.len <= insert_limit, out);
        p = pos;
        run = misses;
        literals_since_match = false;
        cursor = writer.cursor();
    }
    writer.moved(cursor);
    // A match that ends at the member's end leaves its last positions for
    // the next member of a solid archive to hash, once their four bytes are
    // there; literals leave none.
    if (literals_since_match)
        window.skip_hashing_to(p);
    pos = p;
    misses = run;
}

// Encodes the positions below stop, looking at bytes below limit only.
void StreamEncoder::State::encode_up_to(size_t limit, size_t stop, const ByteSink &out)
{
    const uint8_t *b = window.data();
    const EncoderOptions &o = options;
    const unsigned nice = static_cast<unsigned>(o.nice_length);
    const bool lazy = o.lazy_limit > 0;
    if (!lazy && o.max_chain <= 1) {
        encode_fast(limit, stop, out);
        return;
    }
    while (pos < stop) {
        Match match = have_carried ? carried : window.best(pos, floor, limit, recent.list(), o.max_chain, nice, o.max_back, o.far_back);
        have_carried = false;
        window.hash_up_to(pos + 1);
        if (lazy && match.found() && match.len < static_cast<unsigned>(o.lazy_limit) && pos + 1 < limit) {
            int chain = match.len >= static_cast<unsigned>(o.good_length) ? o.max_chain / 4 : o.max_chain;
            Match next = window.best(pos + 1, floor, limit, recent.list(), chain, nice, o.max_back, o.far_back);
            if (next.gain > match.gain + kLiteralBits) {
                add_literal(b[pos], out);
                pos++;
                carried = next;
                have_carried = true;
                continue;
            }
        }
        if (!match.found()) {
            literal_after_miss(limit, out);
            continue;
        }
        take_match(match, lazy || match.len <= static_cast<unsigned>(o.insert_limit), out);
    }
}

// Buffers data, encoding (with out) or only hashing (without) what the
// window must give up to make room.
void StreamEncoder::State::take_in(std::span<const uint8_t> data, const ByteSink *out)
{
    while (!data.empty()) {
        if (window.room() < std::min<size_t>(data.size(), kWindow / 2)) {
            if (out)
                encode_up_to(window.end(), window.end() - std::min(window.end(), kLookahead), *out);
            size_t shift = window.slide(pos);
            pos -= shift;
            floor -= std::min(floor, shift);
        }
        size_t n = window.append(data);
        data = data.subspan(n);
        if (!out) {
            pos = window.end();
            window.hash_up_to(pos);
        }
    }
}

StreamEncoder::StreamEncoder(const EncoderOptions &options) : state_(std::make_unique<State>(options)) {}
StreamEncoder::~StreamEncoder() = default;

void StreamEncoder::append_stored(std::span<const uint8_t> data)
{
    state_->take_in(data, nullptr);
}

void StreamEncoder::begin(bool refer_back)
{
    State &st = *state_;
    // A member on its own needs none of the window: once the window is
    // filled that far, clearing the tables costs less than sliding the bytes
    // and moving every position in them.
    if (!refer_back && st.pos == st.window.end() && st.pos >= kWindow) {
        st.window.clear();
        st.pos = 0;
    }
    st.floor = refer_back ? 0 : st.pos;
    st.recent = RecentDistances();
    st.have_carried = false;
    st.misses = 0;
}

void StreamEncoder::feed(std::span<const uint8_t> data, const ByteSink &out)
{
    state_->take_in(data, &out);
}

void StreamEncoder::finish(const ByteSink &out)
{
    State &st = *state_;
    st.encode_up_to(st.window.end(), st.window.end(), out);
    st.writer.finish(out);
}

std::vector<uint8_t> StreamEncoder::compress(std::span<const uint8_t> data, bool refer_back)
{
    std::vector<uint8_t> packed;
    ByteSink sink = [&packed](std::span<const uint8_t> bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
    begin(refer_back);
    feed(data, sink);
    finish(sink);
    return packed;
}

size_t piece_history(const EncoderOptions &options)
{
    return std::min<size_t>(size_t{options.max_back} + 1, kWindow);
}

uint64_t StreamEncoder::compress_piece(std::span<const uint8_t> history, std::span<const uint8_t> data,
                                       std::vector<uint8_t> &packed)
{
    State &st = *state_;
    history = history.last(std::min(history.size(), piece_history(st.options)));
    // A fresh window, as for a member on its own: the piece's bytes then
    // depend on history and data alone, whichever encoder packs it.
    st.window.clear();
    st.pos = 0;
    begin(false);
    append_stored(history);
    st.recent = RecentDistances::unknown();
    packed.clear();
    ByteSink sink = [&packed](std::span<const uint8_t> bytes) { packed.insert(packed.end(), bytes.begin(), bytes.end()); };
    feed(data, sink);
    st.encode_up_to(st.window.end(), st.window.end(), sink);
    int padding = st.writer.finish(sink);
    return packed.size() * uint64_t{8} - static_cast<uint64_t>(padding);
}

std::vector<uint8_t> compress_in_pieces(StreamEncoder &encoder, std::span<const uint8_t> data, size_t piece_bytes)
{
    BitWriter joined;
    std::vector<uint8_t> packed;
    for (size_t at = 0; at < data.size(); at += piece_bytes) {
        size_t n = std::min(piece_bytes, data.size() - at);
        joined.append(packed, encoder.compress_piece(data.first(at), data.subspan(at, n), packed));
    }
    return joined.finish();
}

std::vector<uint8_t> compress_member(std::span<const uint8_t> history, std::span<const uint8_t> data,
                                     const EncoderOptions &options)
{
    if (history.size() > kWindow)
        history = history.subspan(history.size() - kWindow);
    StreamEncoder encoder(options);
    encoder.append_stored(history);
    return encoder.compress(data, true);
}

std::vector<uint8_t> compress_comment(std::span<const uint8_t> text)
{
    if (text.size() > kCommentMaxText)
        text = text.first(kCommentMaxText);
    // The decoder finds its copy source through the sum of the two previous
    // bytes; the same table here tells which copies it can express.
    std::array<uint16_t, kCommentPairSums> last_seen{};
    std::vector<uint16_t> symbols;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        if (i > 1) {
            int sum = text[i - 1] + text[i - 2];
            size_t pos = last_seen[static_cast<size_t>(sum)];
            last_seen[static_cast<size_t>(sum)] = static_cast<uint16_t>(i);
            size_t max = std::min<size_t>(kCommentMaxCopy, text.size() - i);
            while (len < max && text[pos + len] == text[i + len])
                len++;
        }
        if (len >= 2) {
            symbols.push_back(static_cast<uint16_t>(254 + len));
            i += len;
        } else {
            symbols.push_back(text[i]);
            i++;
        }
    }

    std::vector<uint32_t> freq(VEK_MN_SYMBOLS, 0);
    for (uint16_t s : symbols)
        freq[s]++;
    PrefixCode code = build_code(freq);
    BitWriter out;
    out.put(static_cast<uint32_t>(text.size()), 15);
    write_width_list(out, code);
    for (uint16_t s : symbols)
        code.write(out, s);
    return out.finish();
}

}  // namespace vekpack
