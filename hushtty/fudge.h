// Picture warp saver: the built-in picture wobbles like a reflection on water.
#pragma once

#include <cstdint>
#include <span>

constexpr int FUDGE_WIDTH = 320;
constexpr int FUDGE_HEIGHT = 200;
constexpr int FUDGE_TABLE = 256;

struct warp_tables {
    std::int8_t sin[FUDGE_TABLE];
    std::int8_t cos[FUDGE_TABLE];
};

// The shifts of one frame: columns move up or down, rows left or right.
struct warp_shifts {
    int col[FUDGE_WIDTH];
    int row[FUDGE_HEIGHT];
};

// Sine and cosine tables over a little more than one full turn.
void build_warp_tables(warp_tables &tables);
// The shifts of frame phase t.
void compute_warp_shifts(const warp_tables &tables, std::uint8_t t, warp_shifts &shifts);
// Draws the whole shifted picture; sources outside 1..319, 1..199 are black.
void warp_picture(std::span<const std::uint8_t> picture, const warp_shifts &shifts,
                  std::uint8_t *screen);
// Turns a palette of 8-bit components into the display's 6-bit components.
void palette_to_6bit(std::span<const int, 768> from, std::span<int, 768> to);

// The saver's start: mode, the picture's palette, the tables, phase 0.
void fudge_start();
// One frame of the current phase, key poll, retrace wait, next phase.
void fudge_frame();
