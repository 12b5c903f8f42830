// Prefix codes as the decoder builds them: widths limited to the table
// width, sent as a width list, codes assigned by the decoder's own table
// construction.
#ifndef VEK_TOOLS_HUFFMAN_H
#define VEK_TOOLS_HUFFMAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bit_writer.h"

namespace vekpack {

// The most symbols a width list can send (its highest symbol takes 9 bits).
// The block writer builds two codes a block, many a second on small
// members, so the building works in fixed arrays of this size.
constexpr size_t kMaxSymbols = 512;

struct PrefixCode {
    std::vector<uint8_t> widths;   // 0: symbol absent
    std::vector<uint16_t> codes;   // valid where widths is non-zero

    void write(BitWriter &out, unsigned symbol) const { out.put(codes[symbol], widths[symbol]); }
};

// A code in fixed arrays, rebuilt in place block after block.
struct BlockCode {
    std::array<uint8_t, kMaxSymbols> widths;
    std::array<uint16_t, kMaxSymbols> codes;
    size_t size = 0;  // symbols of the alphabet; the arrays beyond are unused
};

struct BitField {
    uint32_t value;
    int bits;
};

// A width list as the fields the decoder's read_wd reads, for any writer
// with put(value, bits).
struct WidthList {
    // The head and the width code's widths, then at most two fields a symbol.
    static constexpr size_t kMaxFields = 3 + 16 + 2 * kMaxSymbols;
    std::array<BitField, kMaxFields> fields;
    size_t count = 0;
    uint64_t bits = 0;  // of all the fields

    template <typename Out>
    void write(Out &out) const
    {
        for (size_t k = 0; k < count; k++)
            out.put(fields[k].value, fields[k].bits);
    }
};

// Widths of at most max_width bits for the given frequencies (at most
// kMaxSymbols of them) into widths (as many); at least two symbols always get
// a width, so the decoder never meets its one-symbol case.
void limited_widths_into(std::span<const uint32_t> freq, int max_width, std::span<uint8_t> widths);

// The codes that the decoder's table construction (width table_bits) gives
// these widths (at most kMaxSymbols) when it sorts all of them (the highest
// symbol sent is the last), into codes (as many).
void assign_codes_into(std::span<const uint8_t> widths, int table_bits, std::span<uint16_t> codes);
std::vector<uint16_t> assign_codes(const std::vector<uint8_t> &widths, int table_bits);

// A code for the frequencies (at most kMaxSymbols), limited to the 11-bit
// tables. The vector form throws std::invalid_argument for a larger alphabet.
void build_code_into(std::span<const uint32_t> freq, BlockCode &code);
PrefixCode build_code(const std::vector<uint32_t> &freq);

// The width list of the widths (an alphabet of their size).
void width_list_of(std::span<const uint8_t> widths, WidthList &list);

// Writes the width list of code as the decoder's read_wd reads it.
void write_width_list(BitWriter &out, const PrefixCode &code);

}  // namespace vekpack

#endif
