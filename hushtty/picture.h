// The picture warp saver's built-in picture and its palette (generated data).
#pragma once

#include <cstdint>

constexpr int PICTURE_WIDTH = 320;
constexpr int PICTURE_HEIGHT = 200;
constexpr int PICTURE_BYTES = PICTURE_WIDTH * PICTURE_HEIGHT;
constexpr int PALETTE_COMPONENTS = 768;

// Palette indices, rows from top to bottom: pixel (x, y) at 320 * y + x.
extern const std::uint8_t fudge_picture[PICTURE_BYTES];
// Red, green, blue of the 256 entries in entry order, each 0 to 255.
extern const int fudge_palette[PALETTE_COMPONENTS];
