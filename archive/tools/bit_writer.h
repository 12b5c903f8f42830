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
    // packed on its own), put after what is written so far.
    void append(std::span<const uint8_t> words, uint64_t bits)
    {
        bits = std::min<uint64_t>(bits, words.size() / 4 * uint64_t{32});
        for (size_t at = 0; bits > 0; at += 4) {
            uint32_t w = static_cast<uint32_t>(words[at]) | static_cast<uint32_t>(words[at + 1]) << 8 |
                         static_cast<uint32_t>(words[at + 2]) << 16 | static_cast<uint32_t>(words[at + 3]) << 24;
            int n = bits < 32 ? static_cast<int>(bits) : 32;
            put(w >> (32 - n), n);
            bits -= static_cast<uint64_t>(n);
        }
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
    void emit_word(uint32_t w)
    {
        uint8_t le[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                         static_cast<uint8_t>(w >> 24)};
        bytes_.insert(bytes_.end(), le, le + 4);
    }

    uint64_t acc_ = 0;
    int pending_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace vekpack

#endif
