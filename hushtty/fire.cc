// Fire saver. The fire lives in a buffer of its own, one row taller than the
// screen; each frame feeds a random seed row under it and lets the heat rise.
#include "fire.h"

#include <array>
#include <cstring>

#include "saver.h"
#include "session.h"
#include "vga/vga.h"

std::uint16_t fire_seed = FIRE_SEED_START;

namespace
{
// Allocated once for the program's life; the saver never returns.
std::array<std::uint8_t, FIRE_BUF_BYTES> fire_buf;
} // namespace

void fire_seed_row(std::span<std::uint8_t, FIRE_BUF_BYTES> buf)
{
    for (int p = FIRE_SCREEN_BYTES; p < FIRE_BUF_BYTES; p++) {
        fire_seed = fire_next_seed(fire_seed);
        buf[p] = fire_seed <= FIRE_HOT_LIMIT ? FIRE_HOT : 0;
    }
}

void fire_burn(std::span<std::uint8_t, FIRE_BUF_BYTES> buf)
{
    // Up to the end of row 198 every sample lies inside the buffer.
    constexpr int last_full_row = FIRE_SCREEN_BYTES - FIRE_WIDTH;
    for (int p = FIRE_TOP; p < last_full_row; p++)
        buf[p] = (buf[p] + buf[p + 319] + buf[p + 321] + buf[p + 640]) / 4;
    // Row 199 reaches past the seed row: what lies beyond the buffer is cold.
    for (int p = last_full_row; p < FIRE_SCREEN_BYTES; p++) {
        int right = p + 321 < FIRE_BUF_BYTES ? buf[p + 321] : 0;
        buf[p] = (buf[p] + buf[p + 319] + right) / 4;
    }
}

void fire_show(std::span<const std::uint8_t, FIRE_BUF_BYTES> buf, std::uint8_t *screen)
{
    std::memcpy(screen + FIRE_TOP, buf.data() + FIRE_TOP, FIRE_SCREEN_BYTES - FIRE_TOP);
}

void fire_palette_entry(int entry, int &red, int &green, int &blue)
{
    int ramp = entry / 32;
    int i = entry % 32;
    switch (ramp) {
    case 0: // black to dark red
        red = 2 * i, green = 0, blue = 0;
        break;
    case 1: // red to orange
        red = 63, green = 20 + i / 2, blue = 0;
        break;
    case 2: // orange
        red = 63, green = 36 + i / 2, blue = 0;
        break;
    case 3: // yellow
        red = 63, green = 55, blue = i;
        break;
    default: // pale yellow to white
        red = 63, green = 63, blue = i;
        break;
    }
}

void fire_start()
{
    vga_setmode(G320x200x256);
    ignore_lock_signals();
    fire_buf.fill(0);
    fire_seed = FIRE_SEED_START;
    for (int entry = 0; entry < 160; entry++) {
        int red, green, blue;
        fire_palette_entry(entry, red, green, blue);
        vga_setpalette(entry, red, green, blue);
    }
}

void fire_frame()
{
    fire_seed_row(fire_buf);
    fire_burn(fire_buf);
    // Asked for every frame: the prompt sets the mode again in between.
    fire_show(fire_buf, vga_getgraphmem());
    poll_unlock_key();
    vga_waitretrace();
}

void fire_saver()
{
    fire_start();
    for (;;)
        fire_frame();
}
