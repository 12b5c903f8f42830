#include "huffman.h"

#include <algorithm>
#include <stdexcept>

#include "vek.h"
#include "vek_codes.h"

namespace vekpack {

namespace {

constexpr int kMaxRunZeros = 19;
constexpr int kMinRunZeros = 4;
// The width code's alphabet: the differences 0 to last - 1 and the zero run
// last, which its 4-bit field keeps below 16.
constexpr size_t kMaxWidthSymbols = 16;

static_assert(VEK_MN_SYMBOLS + 1 <= kMaxSymbols && VEK_LG_SYMBOLS + 1 <= kMaxSymbols,
              "the codes' alphabets, with the cells beyond them, fit the fixed arrays");

// Sorts leaves (weight above, symbol below, taken in order of symbol) by
// weight and then symbol. A stable radix sort on the weight's bytes keeps
// the symbols' order among equal weights, so it gives what a comparison
// sort of the whole numbers gives, in a pass or two over a few hundred
// leaves (small blocks have light weights): the comparison sort took more
// of a small member's time than any other step of its codes.
void sort_by_weight(std::span<uint64_t> leaves, uint32_t heaviest)
{
    std::array<uint64_t, kMaxSymbols> other;
    uint64_t *from = leaves.data();
    uint64_t *to = other.data();
    const size_t m = leaves.size();
    int shift = 32;
    do {
        std::array<uint32_t, 256> start{};
        for (size_t k = 0; k < m; k++)
            start[(from[k] >> shift) & 0xFF]++;
        uint32_t sum = 0;
        for (uint32_t &c : start) {
            uint32_t count = c;
            c = sum;
            sum += count;
        }
        for (size_t k = 0; k < m; k++)
            to[start[(from[k] >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
        shift += 8;
    } while (shift < 64 && (heaviest >> (shift - 32)) != 0);
    if (from != leaves.data())
        std::copy(from, from + m, leaves.data());
}

// Plain Huffman widths of freq into widths (as many, at most kMaxSymbols):
// the leaves sorted by weight, then the two-queue construction (subtrees are
// made in order of weight, so the lightest two are always at the heads of
// the leaf list and the subtree list). Returns the longest width.
int huffman_widths(std::span<const uint32_t> freq, std::span<uint8_t> widths)
{
    const size_t n = freq.size();
    // Weight above, symbol below, sorted by both.
    std::array<uint64_t, kMaxSymbols> leaves;
    size_t m = 0;
    uint32_t heaviest = 0;
    for (size_t s = 0; s < n; s++) {
        if (freq[s] > 0) {
            leaves[m++] = uint64_t{freq[s]} << 32 | s;
            heaviest = std::max(heaviest, freq[s]);
        }
    }
    sort_by_weight(std::span<uint64_t>(leaves.data(), m), heaviest);
    auto weight_of = [&](size_t k) { return leaves[k] >> 32; };
    auto symbol_of = [&](size_t k) { return static_cast<size_t>(leaves[k] & 0xFFFFFFFFu); };
    std::fill(widths.begin(), widths.end(), 0);
    if (m == 1)
        widths[symbol_of(0)] = 1;
    if (m < 2)
        return m;

    // Node k < m is leaf k; node m + j is subtree j, the root the last.
    std::array<uint64_t, kMaxSymbols> weight;
    std::array<uint32_t, 2 * kMaxSymbols> parent;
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
    std::array<uint32_t, 2 * kMaxSymbols> depth;
    depth[2 * m - 2] = 0;
    for (size_t k = 2 * m - 2; k-- > 0;)
        depth[k] = depth[parent[k]] + 1;
    int longest = 0;
    for (size_t k = 0; k < m; k++) {
        uint8_t w = static_cast<uint8_t>(std::min<uint32_t>(depth[k], 255));
        widths[symbol_of(k)] = w;
        longest = std::max<int>(longest, w);
    }
    return longest;
}

}  // namespace

void limited_widths_into(std::span<const uint32_t> freq, int max_width, std::span<uint8_t> widths)
{
    const size_t n = freq.size();
    std::array<uint32_t, kMaxSymbols> flat;
    std::copy(freq.begin(), freq.end(), flat.begin());
    int used = 0;
    for (size_t s = 0; s < n; s++)
        used += flat[s] > 0;
    for (size_t s = 0; used < 2 && s < n; s++) {
        if (flat[s] == 0) {
            flat[s] = 1;
            used++;
        }
    }
    // Flattening the frequencies until the longest width fits keeps the code
    // complete, which the table construction needs for a full table.
    while (huffman_widths(std::span<const uint32_t>(flat.data(), n), widths) > max_width)
        for (size_t s = 0; s < n; s++)
            if (flat[s] > 0)
                flat[s] = (flat[s] >> 1) | 1;
}

void assign_codes_into(std::span<const uint8_t> widths, int table_bits, std::span<uint16_t> codes)
{
    // makecode's order, on arrays of our own: the symbols sorted by width
    // (all of them, highest first), then codes from the last sorted position
    // (shortest width) to the first, counting up.
    const int highest = static_cast<int>(widths.size()) - 1;
    std::array<uint8_t, kMaxSymbols + 1> sorted;
    std::array<uint16_t, kMaxSymbols> org;
    std::copy(widths.begin(), widths.end(), sorted.begin());
    sorted[widths.size()] = 0;  // ends the count of used symbols
    for (int k = highest; k >= 0; k--)
        org[static_cast<size_t>(k)] = static_cast<uint16_t>(k);
    if (highest > 0)
        vek_sort_widths(sorted.data(), org.data(), 0, highest);

    std::fill(codes.begin(), codes.end(), 0);
    uint32_t filled = 0;
    int used = 0;
    while (sorted[static_cast<size_t>(used)] != 0)
        used++;
    for (int j = used - 1; j >= 0; j--) {
        int shift = table_bits - sorted[static_cast<size_t>(j)];
        codes[org[static_cast<size_t>(j)]] = static_cast<uint16_t>(filled >> shift);
        filled += 1u << shift;
    }
}

std::vector<uint16_t> assign_codes(const std::vector<uint8_t> &widths, int table_bits)
{
    if (widths.size() > kMaxSymbols)
        throw std::invalid_argument("assign_codes: more symbols than a width list can send");
    std::vector<uint16_t> codes(widths.size());
    assign_codes_into(widths, table_bits, codes);
    return codes;
}

void build_code_into(std::span<const uint32_t> freq, BlockCode &code)
{
    const size_t n = freq.size();
    code.size = n;
    limited_widths_into(freq, VEK_TABLE_BITS, std::span<uint8_t>(code.widths.data(), n));
    // The sort is not stable, so codes depend on the range sorted: the
    // decoder sorts up to the highest symbol that the width list sends.
    size_t sent = n;
    while (sent > 1 && code.widths[sent - 1] == 0)
        sent--;
    assign_codes_into(std::span<const uint8_t>(code.widths.data(), sent), VEK_TABLE_BITS,
                      std::span<uint16_t>(code.codes.data(), sent));
    std::fill(code.codes.begin() + static_cast<std::ptrdiff_t>(sent), code.codes.begin() + static_cast<std::ptrdiff_t>(n),
              0);
}

PrefixCode build_code(const std::vector<uint32_t> &freq)
{
    if (freq.size() > kMaxSymbols)
        throw std::invalid_argument("build_code: more symbols than a width list can send");
    BlockCode built;
    build_code_into(freq, built);
    PrefixCode code;
    code.widths.assign(built.widths.begin(), built.widths.begin() + static_cast<std::ptrdiff_t>(freq.size()));
    code.codes.assign(built.codes.begin(), built.codes.begin() + static_cast<std::ptrdiff_t>(freq.size()));
    return code;
}

void width_list_of(std::span<const uint8_t> widths, WidthList &list)
{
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
    if (last < 1 || static_cast<size_t>(last) >= kMaxWidthSymbols)
        throw std::invalid_argument("width_list_of: widths that no width list can send");

    // Items of the width code: a difference, or (symbol last) a zero run
    // with its length in 4 extra bits.
    struct Item {
        uint8_t symbol;
        uint8_t run;
    };
    std::array<Item, kMaxSymbols> items;
    size_t item_count = 0;
    std::array<uint32_t, kMaxWidthSymbols> freq{};
    std::array<uint8_t, kMaxSymbols> diffs;
    int previous = 0;
    for (int s = 0; s <= highest; s++) {
        int value = widths[static_cast<size_t>(s)] ? widths[static_cast<size_t>(s)] - base : 0;
        diffs[static_cast<size_t>(s)] = static_cast<uint8_t>(((value - previous) % last + last) % last);
        previous = value;
    }
    const size_t n = static_cast<size_t>(highest) + 1;
    for (size_t i = 0; i < n;) {
        size_t zeros = 0;
        while (i + zeros < n && diffs[i + zeros] == 0)
            zeros++;
        if (zeros >= kMinRunZeros) {
            int run = static_cast<int>(std::min<size_t>(zeros, kMaxRunZeros));
            items[item_count++] = {static_cast<uint8_t>(last), static_cast<uint8_t>(run - kMinRunZeros)};
            freq[static_cast<size_t>(last)]++;
            i += static_cast<size_t>(run);
            continue;
        }
        items[item_count++] = {diffs[i], 0};
        freq[diffs[i]]++;
        i++;
    }

    const size_t wd_size = static_cast<size_t>(last) + 1;
    std::array<uint8_t, kMaxWidthSymbols> wd_widths;
    std::array<uint16_t, kMaxWidthSymbols> wd_codes;
    limited_widths_into(std::span<const uint32_t>(freq.data(), wd_size), VEK_WD_TABLE_BITS,
                        std::span<uint8_t>(wd_widths.data(), wd_size));
    assign_codes_into(std::span<const uint8_t>(wd_widths.data(), wd_size), VEK_WD_TABLE_BITS,
                      std::span<uint16_t>(wd_codes.data(), wd_size));

    list.count = 0;
    list.bits = 0;
    auto field = [&list](uint32_t value, int bits) {
        list.fields[list.count++] = {value, bits};
        list.bits += static_cast<uint64_t>(bits);
    };
    field(static_cast<uint32_t>(highest), 9);
    field(static_cast<uint32_t>(base), 4);
    field(static_cast<uint32_t>(last), 4);
    for (size_t k = 0; k < wd_size; k++)
        field(wd_widths[k], 3);
    for (size_t k = 0; k < item_count; k++) {
        const Item &item = items[k];
        field(wd_codes[item.symbol], wd_widths[item.symbol]);
        if (item.symbol == last)
            field(item.run, 4);
    }
}

void write_width_list(BitWriter &out, const PrefixCode &code)
{
    WidthList list;
    width_list_of(code.widths, list);
    list.write(out);
}

}  // namespace vekpack
