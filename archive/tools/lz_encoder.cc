#include "lz_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "bit_writer.h"
#include "huffman.h"
#include "vek.h"

namespace vekpack {

namespace {

constexpr uint32_t kWindow = 1u << VEK_DIC_MAX_LOG;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr size_t kMaxBack = kWindow - 1;
constexpr int kHashBits = 17;
constexpr unsigned kMaxLengthSymbol = VEK_LG_SYMBOLS - 1;
constexpr int kNewDistanceSymbol = 260;
constexpr size_t kCommentMaxText = 32767;
constexpr unsigned kCommentMaxCopy = 27;
constexpr int kCommentPairSums = 511;

// Rough costs in bits, to choose between literals and the kinds of copies.
constexpr int kLiteralBits = 6;
constexpr int kSymbolBits = 8;
constexpr int kLengthBits = 4;

int bit_length(uint32_t v)
{
    return v == 0 ? 0 : 32 - __builtin_clz(v);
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

class MatchFinder {
public:
    MatchFinder(const std::vector<uint8_t> &buf, const EncoderOptions &options)
        : buf_(buf), options_(options), head_(size_t{1} << kHashBits, -1), prev_(kWindow, -1)
    {
    }

    void insert(size_t pos)
    {
        if (pos + 3 > buf_.size())
            return;
        uint32_t h = hash(pos);
        prev_[pos & kWindowMask] = head_[h];
        head_[h] = static_cast<int64_t>(pos);
    }

    // Best copy at pos, from the recent distances or the hash chain, with a
    // source no earlier than floor.
    Match best(size_t pos, size_t floor, const std::array<uint32_t, 4> &recent, int max_chain) const
    {
        Match result;
        size_t avail = buf_.size() - pos;
        for (int n = 0; n < 4; n++) {
            uint32_t back = recent[static_cast<size_t>(n)] + 1;
            if (back > pos - floor)
                continue;
            unsigned base = old_distance_base(n);
            size_t max = std::min<size_t>(avail, kMaxLengthSymbol + base);
            unsigned len = static_cast<unsigned>(match_length(&buf_[pos], &buf_[pos - back], max));
            int gain = copy_gain(len, 0);
            if (len >= base && gain > result.gain)
                result = {len, back, n, gain};
        }
        if (avail < 3)
            return result;

        int64_t limit = static_cast<int64_t>(pos - std::min(pos - floor, kMaxBack));
        int64_t cand = head_[hash(pos)];
        for (int chain = max_chain; cand >= limit && chain > 0; chain--) {
            if (result.len >= avail || result.len >= static_cast<unsigned>(options_.nice_length))
                break;
            size_t c = static_cast<size_t>(cand);
            uint32_t back = static_cast<uint32_t>(pos - c);
            uint32_t d = back - 1;
            unsigned base = new_distance_base(d);
            size_t max = std::min<size_t>(avail, kMaxLengthSymbol + base);
            if (buf_[c + result.len] == buf_[pos + result.len]) {
                unsigned len = static_cast<unsigned>(match_length(&buf_[pos], &buf_[c], max));
                int gain = copy_gain(len, d <= 1 ? 0 : bit_length(d) - 1);
                if (len >= base && gain > result.gain)
                    result = {len, back, -1, gain};
                if (len == max && max == avail)
                    break;
            }
            int64_t next = prev_[c & kWindowMask];
            if (next >= cand)  // overwritten by a newer position
                break;
            cand = next;
        }
        return result;
    }

private:
    uint32_t hash(size_t pos) const
    {
        uint32_t v = buf_[pos] | (buf_[pos + 1] << 8) | (static_cast<uint32_t>(buf_[pos + 2]) << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const std::vector<uint8_t> &buf_;
    const EncoderOptions &options_;
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
};

class BlockWriter {
public:
    explicit BlockWriter(int block_symbols)
        : block_symbols_(static_cast<size_t>(std::clamp(block_symbols, 1, 32767)))
    {
    }

    void add(const Token &t)
    {
        pending_.push_back(t);
        if (pending_.size() == block_symbols_)
            flush();
    }

    std::vector<uint8_t> finish()
    {
        flush();
        return out_.finish();
    }

private:
    void flush()
    {
        if (pending_.empty())
            return;
        std::vector<uint32_t> main_freq(VEK_MN_SYMBOLS, 0), length_freq(VEK_LG_SYMBOLS, 0);
        for (const Token &t : pending_) {
            main_freq[t.symbol]++;
            if (t.symbol >= 256)
                length_freq[t.length_symbol]++;
        }
        PrefixCode main_code = build_code(main_freq);
        PrefixCode length_code = build_code(length_freq);
        write_width_list(out_, main_code);
        write_width_list(out_, length_code);
        out_.put(static_cast<uint32_t>(pending_.size()), 15);
        for (const Token &t : pending_) {
            main_code.write(out_, t.symbol);
            if (t.symbol < 256)
                continue;
            out_.put(t.extra, t.extra_bits);
            length_code.write(out_, t.length_symbol);
        }
        pending_.clear();
    }

    size_t block_symbols_;
    std::vector<Token> pending_;
    BitWriter out_;
};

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

private:
    std::array<uint32_t, 4> list_{};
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
    for (const Token &t : tokens)
        writer.add(t);
    return writer.finish();
}

struct StreamEncoder::State {
    explicit State(const EncoderOptions &o) : options(o), finder(buf, options) {}
    EncoderOptions options;
    std::vector<uint8_t> buf;
    MatchFinder finder;
    size_t hashed = 0;  // positions below this are in the hash chains
    std::vector<uint8_t> member;  // the member being fed
    bool refer_back = false;

    void hash_up_to(size_t end)
    {
        for (; hashed < end && hashed + 3 <= buf.size(); hashed++)
            finder.insert(hashed);
    }
};

StreamEncoder::StreamEncoder(const EncoderOptions &options) : state_(std::make_unique<State>(options)) {}
StreamEncoder::~StreamEncoder() = default;

void StreamEncoder::append_stored(std::span<const uint8_t> data)
{
    state_->buf.insert(state_->buf.end(), data.begin(), data.end());
}

std::vector<uint8_t> StreamEncoder::compress(std::span<const uint8_t> data, bool refer_back)
{
    State &st = *state_;
    size_t start = st.buf.size();
    size_t floor = refer_back ? 0 : start;
    st.buf.insert(st.buf.end(), data.begin(), data.end());
    // Only the last window of earlier members can be referred to.
    size_t reach = refer_back ? start - std::min(start, kMaxBack) : start;
    st.hashed = std::max(st.hashed, reach);
    st.hash_up_to(start);

    BlockWriter writer(st.options.block_symbols);
    RecentDistances recent;
    const std::vector<uint8_t> &buf = st.buf;
    size_t pos = start;
    Match match;
    bool have_match = false;
    while (pos < buf.size()) {
        if (!have_match)
            match = st.finder.best(pos, floor, recent.list(), st.options.max_chain);
        have_match = false;
        st.hash_up_to(pos + 1);
        if (match.found() && match.len < static_cast<unsigned>(st.options.lazy_limit) && pos + 1 < buf.size()) {
            int chain = match.len >= static_cast<unsigned>(st.options.good_length) ? st.options.max_chain / 4
                                                                                  : st.options.max_chain;
            Match next = st.finder.best(pos + 1, floor, recent.list(), chain);
            if (next.gain > match.gain + kLiteralBits) {
                writer.add(literal_token(buf[pos]));
                pos++;
                match = next;
                have_match = true;
                continue;
            }
        }
        if (!match.found()) {
            writer.add(literal_token(buf[pos]));
            pos++;
            continue;
        }
        if (match.old_index >= 0) {
            writer.add(old_distance_token(match.old_index, match.len));
            recent.reuse(match.old_index);
        } else {
            writer.add(new_distance_token(match.back - 1, match.len));
            recent.push(match.back - 1);
        }
        pos += match.len;
        st.hash_up_to(pos);
    }
    return writer.finish();
}

void StreamEncoder::begin(bool refer_back)
{
    state_->member.clear();
    state_->refer_back = refer_back;
}

void StreamEncoder::feed(std::span<const uint8_t> data, const ByteSink &)
{
    state_->member.insert(state_->member.end(), data.begin(), data.end());
}

void StreamEncoder::finish(const ByteSink &out)
{
    std::vector<uint8_t> member = std::move(state_->member);
    state_->member.clear();
    std::vector<uint8_t> packed = compress(member, state_->refer_back);
    out(packed);
}

EncoderOptions level_options(int level)
{
    level = std::clamp(level, 1, 9);
    static constexpr int chains[] = {4, 8, 16, 24, 32, 48, 96, 256, 1024};
    EncoderOptions o;
    o.max_chain = chains[level - 1];
    return o;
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
