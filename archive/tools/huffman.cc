#include "huffman.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "vek.h"
#include "vek_codes.h"

namespace vekpack {

namespace {

constexpr int kMaxRunZeros = 19;
constexpr int kMinRunZeros = 4;

// Plain Huffman widths: the leaves sorted by weight, then the two-queue
// construction (subtrees are made in order of weight, so the lightest two
// are always at the heads of the leaf list and the subtree list). Blocks of
// small members are many, so this runs often.
std::vector<uint8_t> huffman_widths(const std::vector<uint32_t> &freq)
{
    const size_t n = freq.size();
    // Weight above, symbol below: one integer compare sorts by both.
    std::vector<uint64_t> leaves;
    leaves.reserve(n);
    for (size_t s = 0; s < n; s++)
        if (freq[s] > 0)
            leaves.push_back(uint64_t{freq[s]} << 32 | s);
    std::sort(leaves.begin(), leaves.end());
    auto weight_of = [&](size_t k) { return leaves[k] >> 32; };
    auto symbol_of = [&](size_t k) { return static_cast<size_t>(leaves[k] & 0xFFFFFFFFu); };
    const size_t m = leaves.size();
    std::vector<uint8_t> widths(n, 0);
    if (m == 1)
        widths[symbol_of(0)] = 1;
    if (m < 2)
        return widths;

    // Node k < m is leaf k; node m + j is subtree j, the root the last.
    std::vector<uint64_t> weight(m - 1);
    std::vector<uint32_t> parent(2 * m - 1, 0);
    size_t leaf = 0, inner = 0;
    auto lightest = [&](size_t made) {
        if (leaf < m && (inner >= made || weight_of(leaf) <= weight[inner]))
            return leaf++;
        return m + inner++;
    };
    for (size_t j = 0; j < m - 1; j++) {
        size_t a = lightest(j);
        size_t b = lightest(j);
        weight[j] = (a < m ? weight_of(a) : weight[a - m]) + (b < m ? weight_of(b) : weight[b - m]);
        parent[a] = parent[b] = static_cast<uint32_t>(m + j);
    }
    // A subtree's parent is made after it: depths from the root down.
    std::vector<uint32_t> depth(2 * m - 1, 0);
    for (size_t k = 2 * m - 2; k-- > 0;)
        depth[k] = depth[parent[k]] + 1;
    for (size_t k = 0; k < m; k++)
        widths[symbol_of(k)] = static_cast<uint8_t>(std::min<uint32_t>(depth[k], 255));
    return widths;
}

}  // namespace

std::vector<uint8_t> limited_widths(std::vector<uint32_t> freq, int max_width)
{
    int used = 0;
    for (uint32_t f : freq)
        used += f > 0;
    for (size_t s = 0; used < 2 && s < freq.size(); s++) {
        if (freq[s] == 0) {
            freq[s] = 1;
            used++;
        }
    }
    // Flattening the frequencies until the longest width fits keeps the code
    // complete, which the table construction needs for a full table.
    for (;;) {
        std::vector<uint8_t> widths = huffman_widths(freq);
        if (*std::max_element(widths.begin(), widths.end()) <= max_width)
            return widths;
        for (uint32_t &f : freq)
            if (f > 0)
                f = (f >> 1) | 1;
    }
}

std::vector<uint16_t> assign_codes(const std::vector<uint8_t> &widths, int table_bits)
{
    // makecode's order, on arrays of our own: the symbols sorted by width
    // (all of them, highest first), then codes from the last sorted position
    // (shortest width) to the first, counting up.
    const int highest = static_cast<int>(widths.size()) - 1;
    std::vector<uint8_t> freq(widths);
    freq.push_back(0);  // ends the count of used symbols
    std::vector<uint16_t> org(widths.size());
    for (int k = highest; k >= 0; k--)
        org[static_cast<size_t>(k)] = static_cast<uint16_t>(k);
    if (highest > 0)
        vek_sort_widths(freq.data(), org.data(), 0, highest);

    std::vector<uint16_t> codes(widths.size(), 0);
    uint32_t filled = 0;
    int used = 0;
    while (freq[static_cast<size_t>(used)] != 0)
        used++;
    for (int j = used - 1; j >= 0; j--) {
        int shift = table_bits - freq[static_cast<size_t>(j)];
        codes[org[static_cast<size_t>(j)]] = static_cast<uint16_t>(filled >> shift);
        filled += 1u << shift;
    }
    return codes;
}

PrefixCode build_code(const std::vector<uint32_t> &freq)
{
    PrefixCode code;
    code.widths = limited_widths(freq, VEK_TABLE_BITS);
    // The sort is not stable, so codes depend on the range sorted: the
    // decoder sorts up to the highest symbol that the width list sends.
    size_t sent = code.widths.size();
    while (sent > 1 && code.widths[sent - 1] == 0)
        sent--;
    std::vector<uint8_t> sent_widths(code.widths.begin(), code.widths.begin() + static_cast<std::ptrdiff_t>(sent));
    code.codes = assign_codes(sent_widths, VEK_TABLE_BITS);
    code.codes.resize(code.widths.size(), 0);
    return code;
}

std::vector<BitField> width_list_fields(const PrefixCode &code)
{
    const std::vector<uint8_t> &widths = code.widths;
    int highest = 0;
    int min_width = 255, max_width = 0;
    for (size_t s = 0; s < widths.size(); s++) {
        if (widths[s] == 0)
            continue;
        highest = static_cast<int>(s);
        min_width = std::min<int>(min_width, widths[s]);
        max_width = std::max<int>(max_width, widths[s]);
    }
    // Widths travel as running values v = width - base (0: absent), sent as
    // differences modulo last; symbol last of the width code is a zero run.
    int base = min_width - 1;
    int last = max_width - base + 1;

    std::vector<int> diffs;
    int previous = 0;
    for (int s = 0; s <= highest; s++) {
        int value = widths[s] ? widths[s] - base : 0;
        diffs.push_back(((value - previous) % last + last) % last);
        previous = value;
    }

    struct Item {
        int symbol;
        int run;  // extra 4 bits of a run symbol
    };
    std::vector<Item> items;
    std::vector<uint32_t> freq(static_cast<size_t>(last) + 1, 0);
    for (size_t i = 0; i < diffs.size();) {
        size_t zeros = 0;
        while (i + zeros < diffs.size() && diffs[i + zeros] == 0)
            zeros++;
        if (zeros >= kMinRunZeros) {
            int run = static_cast<int>(std::min<size_t>(zeros, kMaxRunZeros));
            items.push_back({last, run - kMinRunZeros});
            freq[static_cast<size_t>(last)]++;
            i += static_cast<size_t>(run);
            continue;
        }
        items.push_back({diffs[i], 0});
        freq[static_cast<size_t>(diffs[i])]++;
        i++;
    }

    std::vector<uint8_t> wd_widths = limited_widths(freq, VEK_WD_TABLE_BITS);
    std::vector<uint16_t> wd_codes = assign_codes(wd_widths, VEK_WD_TABLE_BITS);

    std::vector<BitField> fields;
    fields.reserve(3 + static_cast<size_t>(last) + 1 + 2 * items.size());
    fields.push_back({static_cast<uint32_t>(highest), 9});
    fields.push_back({static_cast<uint32_t>(base), 4});
    fields.push_back({static_cast<uint32_t>(last), 4});
    for (int k = 0; k <= last; k++)
        fields.push_back({wd_widths[static_cast<size_t>(k)], 3});
    for (const Item &item : items) {
        fields.push_back({wd_codes[static_cast<size_t>(item.symbol)], wd_widths[static_cast<size_t>(item.symbol)]});
        if (item.symbol == last)
            fields.push_back({static_cast<uint32_t>(item.run), 4});
    }
    return fields;
}

void write_width_list(BitWriter &out, const PrefixCode &code)
{
    for (const BitField &f : width_list_fields(code))
        out.put(f.value, f.bits);
}

}  // namespace vekpack
