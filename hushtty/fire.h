// Fire saver: rising flames in the lower three fifths of the screen.
#pragma once

#include <cstdint>
#include <span>

constexpr int FIRE_WIDTH = 320;
constexpr int FIRE_SCREEN_BYTES = 64000;                       // rows 0 to 199, as on screen
constexpr int FIRE_BUF_BYTES = FIRE_SCREEN_BYTES + FIRE_WIDTH; // plus the hidden seed row
constexpr int FIRE_TOP = 80 * FIRE_WIDTH;                      // first burning byte
constexpr int FIRE_HOT = 191;
constexpr std::uint16_t FIRE_SEED_START = 1777;
constexpr std::uint16_t FIRE_MULT = 31317;
constexpr std::uint16_t FIRE_HOT_LIMIT = 16999;

// One step of the seed row's generator (multiplicative, modulo 65536).
constexpr std::uint16_t fire_next_seed(std::uint16_t seed)
{
    return static_cast<std::uint16_t>(seed * static_cast<std::uint32_t>(FIRE_MULT));
}

extern std::uint16_t fire_seed;

// Lays a new row of hot and cold bytes under the picture (row 200).
void fire_seed_row(std::span<std::uint8_t, FIRE_BUF_BYTES> buf);
// Averages every burning byte with three below it, in increasing order.
void fire_burn(std::span<std::uint8_t, FIRE_BUF_BYTES> buf);
// Copies the burning rows to the same place in the frame buffer.
void fire_show(std::span<const std::uint8_t, FIRE_BUF_BYTES> buf, std::uint8_t *screen);
// The 160 palette entries of the flames, 6-bit red, green, blue triples.
void fire_palette_entry(int entry, int &red, int &green, int &blue);

// The saver's start: mode, a cold buffer, a fresh generator, the palette.
void fire_start();
// One frame: seed row, burn, copy to the screen, key poll, retrace wait.
void fire_frame();
