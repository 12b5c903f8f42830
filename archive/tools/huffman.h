// Prefix codes as the decoder builds them: widths limited to the table
// width, sent as a width list, codes assigned by the decoder's own table
// construction.
#ifndef VEK_TOOLS_HUFFMAN_H
#define VEK_TOOLS_HUFFMAN_H

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace vekpack {

struct PrefixCode {
    std::vector<uint8_t> widths;   // 0: symbol absent
    std::vector<uint16_t> codes;   // valid where widths is non-zero

    void write(BitWriter &out, unsigned symbol) const { out.put(codes[symbol], widths[symbol]); }
};

// Widths of at most max_width bits for the given frequencies; at least two
// symbols always get a width, so the decoder never meets its one-symbol case.
std::vector<uint8_t> limited_widths(std::vector<uint32_t> freq, int max_width);

// The codes that the decoder's table construction (width table_bits) gives
// these widths when it sorts all of them (the highest symbol sent is the last).
std::vector<uint16_t> assign_codes(const std::vector<uint8_t> &widths, int table_bits);

// A code for the frequencies, limited to the 11-bit tables.
PrefixCode build_code(const std::vector<uint32_t> &freq);

// Writes the width list of code (an alphabet of its widths' size) as the
// decoder's read_wd reads it.
void write_width_list(BitWriter &out, const PrefixCode &code);

// The same width list as fields, for writers of other kinds.
struct BitField {
    uint32_t value;
    int bits;
};
std::vector<BitField> width_list_fields(const PrefixCode &code);

}  // namespace vekpack

#endif
