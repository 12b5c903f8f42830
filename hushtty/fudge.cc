// Picture warp saver. Every frame recomputes the column and row shifts from
// two small tables and redraws the whole frame buffer from the picture.
#include "fudge.h"

#include <cmath>

#include "picture.h"
#include "saver.h"
#include "session.h"
#include "vga/vga.h"

namespace
{

struct fudge_state {
    warp_tables tables;
    warp_shifts shifts;
    std::uint8_t phase;
};
fudge_state fudge;

} // namespace

void build_warp_tables(warp_tables &tables)
{
    // Slightly more than 2 pi: the tables span a little more than one turn.
    for (int i = 0; i < FUDGE_TABLE; i++) {
        float angle = static_cast<float>(i * 6.2918 / 256);
        tables.sin[i] = static_cast<std::int8_t>(127 * std::sin(angle));
        tables.cos[i] = static_cast<std::int8_t>(127 * std::cos(angle));
    }
}

void compute_warp_shifts(const warp_tables &tables, std::uint8_t t, warp_shifts &shifts)
{
    for (int x = 0; x < FUDGE_WIDTH; x++)
        shifts.col[x] = tables.sin[((x * tables.cos[t]) / 128 + t) & 255] / 4;
    for (int y = 0; y < FUDGE_HEIGHT; y++)
        shifts.row[y] = tables.cos[((y * tables.sin[t]) / 64 + 3 * t) & 255] / 5;
}

void warp_picture(std::span<const std::uint8_t> picture, const warp_shifts &shifts,
                  std::uint8_t *screen)
{
    for (int y = 0; y < FUDGE_HEIGHT; y++) {
        for (int x = 0; x < FUDGE_WIDTH; x++) {
            int sx = x + shifts.row[y];
            int sy = y + shifts.col[x];
            bool inside = sx >= 1 && sx <= 319 && sy >= 1 && sy <= 199;
            *screen++ = inside ? picture[FUDGE_WIDTH * sy + sx] : 0;
        }
    }
}

void palette_to_6bit(std::span<const int, 768> from, std::span<int, 768> to)
{
    for (int i = 0; i < 768; i++)
        to[i] = from[i] >> 2;
}

void fudge_start()
{
    vga_setmode(G320x200x256);
    ignore_lock_signals();
    // The built-in palette stays as it is; the display gets a 6-bit copy.
    int palette[PALETTE_COMPONENTS];
    palette_to_6bit(fudge_palette, palette);
    vga_setpalvec(0, 256, palette);
    build_warp_tables(fudge.tables);
    fudge.phase = 0;
}

void fudge_frame()
{
    compute_warp_shifts(fudge.tables, fudge.phase, fudge.shifts);
    // Asked for every frame: the prompt sets the mode again in between.
    warp_picture(fudge_picture, fudge.shifts, vga_getgraphmem());
    poll_unlock_key();
    vga_waitretrace();
    fudge.phase++;
}

void fudge_saver(int, char **)
{
    fudge_start();
    for (;;)
        fudge_frame();
}
