/*
 * Turns a page of 8-bit palette indices into direct-colour framebuffer pixels. fb_parse_format and
 * fb_format_valid build and check a pixel layout: bits per pixel, plus an offset and length for
 * each of red, green and blue. fb_pixel packs 6-bit palette components into that layout, and
 * fb_decode unpacks a pixel back to 8-bit RGB. fb_place computes a centred rectangle that keeps
 * the aspect ratio. fb_scale_blit uses that rectangle, a 256-entry table of packed pixels and a
 * per-thread column map to write each destination line by nearest neighbour, copying the previous
 * line when two lines share a source row.
 */
#include "vga/fbscale.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace {

// Widens or narrows a 6-bit component to a field of length bits by repeating
// its top bits, so that full intensity stays full.
uint32_t scale_component(int value, int length)
{
    // Only the low six bits count, so a value of 64 becomes 0.
    const uint32_t v = static_cast<uint32_t>(value & 63);
    // A narrower field keeps the top bits: 63 into 5 bits gives 63 >> 1 = 31, which is still full
    // intensity.
    if (length <= 6)
        return v >> (6 - length);
    uint32_t wide = 0;
    int filled = 0;
    // A wider field repeats the six bits from the top. For 63 into 8 bits it takes 6 bits, then 2,
    // giving (63 << 2) | (63 >> 4) = 255. For 32 it gives (32 << 2) | (32 >> 4) = 130. The largest
    // length fb_format_valid allows, 16, takes 6, 6, then 4 bits.
    while (filled < length) {
        const int take = length - filled < 6 ? length - filled : 6;
        wide = (wide << take) | (v >> (6 - take));
        filled += take;
    }
    return wide;
}

uint8_t widen_to_8(uint32_t field, int length)
{
    // A field of no bits contributes 0 to the colour.
    if (length <= 0)
        return 0;
    // A field wider than 8 bits keeps only its top eight bits.
    if (length >= 8)
        return static_cast<uint8_t>(field >> (length - 8));
    uint32_t wide = 0;
    int filled = 0;
    // A narrower field is repeated until 8 bits are filled. A 5-bit 31 gives (31 << 3) | (31 >> 2)
    // = 255, and a 6-bit 63 gives 252 | 3 = 255.
    while (filled < 8) {
        const int take = 8 - filled < length ? 8 - filled : length;
        wide = (wide << take) | (field >> (length - take));
        filled += take;
    }
    return static_cast<uint8_t>(wide);
}

bool parse_int(std::string_view &text, int &value)
{
    // std::from_chars skips no whitespace and accepts no leading '+', but it does accept a leading
    // '-'.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return false;
    // Only the digits are consumed, so the caller continues at the separator that follows.
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

bool expect(std::string_view &text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

bool parse_field(std::string_view &text, fb_field &field)
{
    // Reads "OFFSET/LENGTH" and stops at the first mismatch; field may then be partly written.
    return parse_int(text, field.offset) && expect(text, '/') && parse_int(text, field.length);
}

void store_pixel(uint8_t *at, uint32_t pixel, int bytes)
{
    // Case 3 writes the least significant byte first. Cases 2 and 4 copy the value in the host's
    // byte order. The default case also catches any size other than 2 or 3.
    switch (bytes) {
    case 2: {
        const uint16_t p = static_cast<uint16_t>(pixel);
        std::memcpy(at, &p, 2);
        break;
    }
    case 3:
        at[0] = static_cast<uint8_t>(pixel);
        at[1] = static_cast<uint8_t>(pixel >> 8);
        at[2] = static_cast<uint8_t>(pixel >> 16);
        break;
    default:
        std::memcpy(at, &pixel, 4);
        break;
    }
}

// One framebuffer line of the scaled picture from one source line.
void scale_line(const uint8_t *src, const uint32_t *colours, const int *x_map, int width,
                uint8_t *out, int bytes)
{
    // Word-sized pixels are written whole. 3-byte pixels go through store_pixel one byte at a
    // time. x_map[x] is the source column for output column x.
    if (bytes == 4) {
        auto *p = reinterpret_cast<uint32_t *>(out);
        for (int x = 0; x < width; ++x)
            p[x] = colours[src[x_map[x]]];
        return;
    }
    if (bytes == 2) {
        auto *p = reinterpret_cast<uint16_t *>(out);
        for (int x = 0; x < width; ++x)
            p[x] = static_cast<uint16_t>(colours[src[x_map[x]]]);
        return;
    }
    for (int x = 0; x < width; ++x)
        store_pixel(out + x * bytes, colours[src[x_map[x]]], bytes);
}

}  // namespace

bool fb_format_valid(const fb_format &f)
{
    if (f.bits_per_pixel != 16 && f.bits_per_pixel != 24 && f.bits_per_pixel != 32)
        return false;
    // Each field must fit inside the pixel. RGB565's red at offset 11 with length 5 ends exactly
    // at bit 16. Lengths of 1 to 16 keep the shifts in scale_component and fb_decode within 32
    // bits.
    for (const fb_field &field : {f.red, f.green, f.blue})
        if (field.offset < 0 || field.length < 1 || field.length > 16 ||
            field.offset + field.length > f.bits_per_pixel)
            return false;
    return true;
}

bool fb_parse_format(std::string_view text, fb_format &format)
{
    // The three named formats are matched exactly before the general form is tried.
    if (text == "rgb565") {
        format = FB_RGB565;
        return true;
    }
    if (text == "rgb888") {
        format = FB_RGB888;
        return true;
    }
    if (text == "xrgb8888") {
        format = FB_XRGB8888;
        return true;
    }
    // The general form is, for example, "16:11/5,5/6,0/5", which equals rgb565. Each separator
    // must match and nothing may follow the last field. Parsing fills a local, so format is left
    // unchanged on failure.
    fb_format f{};
    if (!parse_int(text, f.bits_per_pixel) || !expect(text, ':') || !parse_field(text, f.red) ||
        !expect(text, ',') || !parse_field(text, f.green) || !expect(text, ',') ||
        !parse_field(text, f.blue) || !text.empty() || !fb_format_valid(f))
        return false;
    format = f;
    return true;
}

uint32_t fb_pixel(const fb_format &f, int red, int green, int blue)
{
    // For RGB565, (63, 63, 63) packs to 31 << 11 | 63 << 5 | 31 = 65535.
    return scale_component(red, f.red.length) << f.red.offset |
           scale_component(green, f.green.length) << f.green.offset |
           scale_component(blue, f.blue.length) << f.blue.offset;
}

void fb_decode(const fb_format &f, uint32_t pixel, uint8_t rgb[3])
{
    const fb_field fields[3] = {f.red, f.green, f.blue};
    for (int i = 0; i < 3; ++i) {
        // The mask has length low bits set; for a 6-bit green it is 63.
        const uint32_t mask = (1u << fields[i].length) - 1;
        rgb[i] = widen_to_8((pixel >> fields[i].offset) & mask, fields[i].length);
    }
}

fb_placement fb_place(int src_w, int src_h, int dst_w, int dst_h)
{
    // Fill the width unless that makes the picture too tall; compare in 64 bits.
    int width = dst_w;
    // src_w and src_h must be non-zero, because both divide. For 320x200 onto 1920x1080, the
    // height is 1920*200/320 = 1200, which exceeds 1080. So the height becomes 1080 and the width
    // 1080*320/200 = 1728, placed at x = 96, y = 0.
    int height = static_cast<int>(static_cast<int64_t>(dst_w) * src_h / src_w);
    if (height > dst_h) {
        height = dst_h;
        width = static_cast<int>(static_cast<int64_t>(dst_h) * src_w / src_h);
    }
    // Halving rounds down, so an odd leftover pixel goes to the right or bottom border.
    return {(dst_w - width) / 2, (dst_h - height) / 2, width, height};
}

void fb_scale_blit(const uint8_t *src, int src_w, int src_h, const int *palette, uint8_t *dst,
                   int dst_w, int dst_h, int line_length, const fb_format &format)
{
    const int bytes = format.bits_per_pixel / 8;
    uint32_t colours[256];
    // palette must hold 768 ints. Each index is converted once per call, not once per pixel.
    for (int i = 0; i < 256; ++i)
        colours[i] = fb_pixel(format, palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);

    const fb_placement at = fb_place(src_w, src_h, dst_w, dst_h);
    // Up to a few thousand columns: the map costs less than a division per pixel.
    static thread_local std::vector<int> x_map;
    // The vector is thread_local and static, so its allocation survives between calls and only its
    // size follows the placed width.
    x_map.resize(static_cast<size_t>(at.width));
    for (int x = 0; x < at.width; ++x)
        x_map[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * src_w / at.width);

    const uint32_t black = fb_pixel(format, 0, 0, 0);
    // These are byte offsets within one line: the end of the left border, the start of the right
    // border, and the end of the visible pixels. Bytes from line_bytes up to line_length are never
    // written.
    const size_t left_bytes = static_cast<size_t>(at.x) * bytes;
    const size_t right_start = static_cast<size_t>(at.x + at.width) * bytes;
    const size_t line_bytes = static_cast<size_t>(dst_w) * bytes;
    const uint8_t *previous = nullptr;
    int previous_src_y = -1;
    for (int y = 0; y < dst_h; ++y) {
        uint8_t *line = dst + static_cast<size_t>(y) * line_length;
        // Rows above and below the picture are black across the whole width.
        if (y < at.y || y >= at.y + at.height) {
            for (int x = 0; x < dst_w; ++x)
                store_pixel(line + x * bytes, black, bytes);
            continue;
        }
        // The source row uses the same nearest-neighbour rule as the columns.
        const int src_y = static_cast<int>(static_cast<int64_t>(y - at.y) * src_h / at.height);
        // previous_src_y starts at -1, so the first picture row is always drawn. The copy brings
        // over the borders too, from the last drawn line.
        if (src_y == previous_src_y) {
            std::memcpy(line, previous, line_bytes);
            continue;
        }
        for (size_t b = 0; b < left_bytes; b += bytes)
            store_pixel(line + b, black, bytes);
        scale_line(src + static_cast<size_t>(src_y) * src_w, colours, x_map.data(), at.width,
                   line + left_bytes, bytes);
        // Right border, from the end of the picture to dst_w.
        for (size_t b = right_start; b < line_bytes; b += bytes)
            store_pixel(line + b, black, bytes);
        previous = line;
        previous_src_y = src_y;
    }
}
