// Scaling an indexed page onto a framebuffer's pixel format.
#pragma once

#include <cstdint>
#include <string_view>

struct fb_field {
    int offset;
    int length;
};

// A direct-colour pixel format as the kernel framebuffer describes it.
struct fb_format {
    int bits_per_pixel;  // 16, 24 or 32
    fb_field red, green, blue;
};

inline constexpr fb_format FB_RGB565{16, {11, 5}, {5, 6}, {0, 5}};
inline constexpr fb_format FB_RGB888{24, {16, 8}, {8, 8}, {0, 8}};
inline constexpr fb_format FB_XRGB8888{32, {16, 8}, {8, 8}, {0, 8}};

// "rgb565", "rgb888", "xrgb8888" or "BPP:RO/RL,GO/GL,BO/BL".
bool fb_parse_format(std::string_view text, fb_format &format);
bool fb_format_valid(const fb_format &format);

// Pixel value of a palette colour with 6-bit components.
uint32_t fb_pixel(const fb_format &format, int red, int green, int blue);
// The 8-bit red, green, blue a pixel value shows.
void fb_decode(const fb_format &format, uint32_t pixel, uint8_t rgb[3]);

// Where the scaled picture lands: aspect kept, centred.
struct fb_placement {
    int x, y, width, height;
};
fb_placement fb_place(int src_w, int src_h, int dst_w, int dst_h);

// Draws the src_w x src_h page of palette indices (palette: 256 triples of
// 6-bit components) onto a dst_w x dst_h framebuffer at dst, with line_length
// bytes per line: scaled up by nearest neighbour, aspect kept, centred, black
// around it. Writes every visible pixel of the framebuffer.
void fb_scale_blit(const uint8_t *src, int src_w, int src_h, const int *palette, uint8_t *dst,
                   int dst_w, int dst_h, int line_length, const fb_format &format);
