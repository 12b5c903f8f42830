// Writes the archive's bit stream: fields first bit first, 32 bits to a word,
// each word stored as four little-endian bytes.
#ifndef VEK_TOOLS_BIT_WRITER_H
#define VEK_TOOLS_BIT_WRITER_H

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vekpack {

class BitWriter {
public:
    // value's low n bits, 0 <= n <= 32
    void put(uint32_t value, int n)
    {
        if (n == 0)
            return;
        acc_ = (acc_ << n) | (n == 32 ? value : value & ((1u << n) - 1));
        pending_ += n;
        while (pending_ >= 32) {
            pending_ -= 32;
            emit_word(static_cast<uint32_t>(acc_ >> pending_));
        }
    }

    // The first bits of words, a stream in this format (a piece of a member
    // packed on its own), put after what is written so far. Whole words go
    // in a loop of their own, four times as fast as word by word through put
    // (which joined 1.5 GB a second, on the thread that also reads and writes).
    void append(std::span<const uint8_t> words, uint64_t bits)
    {
        bits = std::min<uint64_t>(bits, words.size() / 4 * uint64_t{32});
        const size_t whole = static_cast<size_t>(bits / 32);
        const size_t at = bytes_.size();
        bytes_.resize(at + whole * 4);
        uint8_t *out = bytes_.data() + at;
        for (size_t i = 0; i < whole; i++) {
            acc_ = (acc_ << 32) | load_word(words.data() + 4 * i);
            store_word(out + 4 * i, static_cast<uint32_t>(acc_ >> pending_));
        }
        if (int rest = static_cast<int>(bits % 32); rest > 0)
            put(load_word(words.data() + 4 * whole) >> (32 - rest), rest);
    }

    // Completes the last word with zero bits and hands the bytes over.
    std::vector<uint8_t> finish()
    {
        if (pending_ > 0)
            emit_word(static_cast<uint32_t>(acc_ << (32 - pending_)));
        pending_ = 0;
        acc_ = 0;
        return std::move(bytes_);
    }

    uint64_t bit_count() const { return bytes_.size() * 8 + static_cast<uint64_t>(pending_); }

    // Hands the complete words written so far to take (a callable taking a
    // span of bytes) and forgets them; the bits of an unfinished word stay.
    template <typename Take>
    void hand_over(Take &&take)
    {
        if (bytes_.empty())
            return;
        take(std::span<const uint8_t>(bytes_));
        bytes_.clear();
    }

private:
    static uint32_t load_word(const uint8_t *p)
    {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    static void store_word(uint8_t *p, uint32_t w)
    {
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        p[2] = static_cast<uint8_t>(w >> 16);
        p[3] = static_cast<uint8_t>(w >> 24);
    }
    void emit_word(uint32_t w)
    {
        uint8_t le[4];
        store_word(le, w);
        bytes_.insert(bytes_.end(), le, le + 4);
    }

    uint64_t acc_ = 0;
    int pending_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace vekpack

#endif
