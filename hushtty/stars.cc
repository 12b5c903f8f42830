// The star field: up to 2000 stars fly toward the viewer and, after a short
// start, the whole cloud slowly turns about three axes.
#include "saver.h"
#include "session.h"
#include "vga/vga.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the star count and stride, sets the two-page 320x240 mode, scatters the stars, and fills
// the sine table and the grey palette. Each frame flips pages, moves every star toward the viewer
// by the stride, projects it through the current rotation and stores its screen position for that
// page, so that the blackening two frames later finds it. The angles stay zero for the first 200
// frames, so the cloud only flies; after that they advance by 2, 5 and 7 table steps per frame.
constexpr int MAX_STARS = 2000;
constexpr int MAX_STRIDE = 100;
constexpr int SINE_STEPS = 4096;
constexpr int STILL_FRAMES = 200;
constexpr int DEPTH = 512;

struct star_record {
    int x[MAX_STARS], y[MAX_STARS], z[MAX_STARS];
    int scr_x[2][MAX_STARS], scr_y[2][MAX_STARS];
    int angle[3];
    int sine[SINE_STEPS];
    int count;
    int stride;
};

star_record star_field;
page_state page;

[[noreturn]] void refuse(const char *message)
{
    std::fputs(message, stdout);
    std::exit(EXIT_HUSHTTY_ERROR);
}

void read_arguments(int argc, char **argv)
{
    // These defaults hold unless exactly two numbers follow the saver name; atoi turns text that
    // is no number into 0, which fails the count check but gives stride 0, a field that stands
    // still.
    star_field.count = 700;
    star_field.stride = 9;
    if (argc == 4) {
        star_field.count = std::atoi(argv[2]);
        star_field.stride = std::atoi(argv[3]);
    }
    if (star_field.count < 1 || star_field.count > MAX_STARS) {
        std::printf("Number of stars must be between 1 and %i.\n", MAX_STARS);
        std::exit(EXIT_HUSHTTY_ERROR);
    }
    if (star_field.stride < 0 || star_field.stride > MAX_STRIDE)
        refuse("Stride must be between 0 and 100.\n");
}

void place_stars()
{
    for (int i = 0; i < star_field.count; ++i) {
        // x and y fall in -399..400, z in -512..511.
        star_field.x[i] = 400 - static_cast<int>(random() % 800);
        star_field.y[i] = 400 - static_cast<int>(random() % 800);
        star_field.z[i] = static_cast<int>(random() % 1024) - DEPTH;
    }
}

void set_grey_palette()
{
    for (int i = 0; i < 64; ++i)
        vga_setpalette(i, i, i, i);
    for (int i = 64; i <= 80; ++i)
        vga_setpalette(i, 63, 63, 63);
}

void move_and_draw_star(int i, const rotation &r)
{
    star_record &s = star_field;
    s.z[i] += s.stride;
    if (s.z[i] > DEPTH)
        s.z[i] = -DEPTH;
    const turned_point t = turn_point(r, s.x[i], s.y[i], s.z[i]);
    // q is the distance from the eye at depth 512; a point exactly there would divide by zero, so
    // q becomes 1. Example: x 100 at depth 0 gives q 512, u 100 and sx 25 + 160 = 185.
    const int q = t.depth == DEPTH ? 1 : DEPTH - t.depth;
    const int h = q >> 1;
    const int u = (t.x * 512 + h) / q;
    const int v = (t.y * 512 + h) / q;
    const int sx = ((u + 2) >> 2) + 160;
    const int sy = page.page_line + 120 - ((v + 2) >> 2);
    // Stored even when off screen, since flip_page checks the bounds itself.
    s.scr_x[page.page_index][i] = sx;
    s.scr_y[page.page_index][i] = sy;
    if (sx >= 0 && sx <= 319 && sy >= page.page_line && sy < page.page_line + PAGE_LINES &&
        t.depth >= -DEPTH && t.depth <= DEPTH) {
        // Depth -512..512 maps to colour 0..80: greys up to 63, then the white entries.
        vga_setcolor(40 + (t.depth * 40) / DEPTH);
        vga_drawpixel(sx, sy);
    }
}

void star_frame()
{
    star_record &s = star_field;
    const rotation r = rotation_matrix(s.sine, SINE_STEPS, s.angle[0], s.angle[1], s.angle[2]);
    const page_positions positions{{s.scr_x[0], s.scr_x[1]}, {s.scr_y[0], s.scr_y[1]}};
    flip_page(page, positions, s.count);
    for (int i = 0; i < s.count; ++i)
        move_and_draw_star(i, r);
    poll_unlock_key();
}

}  // namespace

void stars_saver(int argc, char **argv)
{
    // A fresh record and page state, also when a test runs the saver again.
    std::memset(&star_field, 0, sizeof star_field);
    page = page_state{};
    read_arguments(argc, argv);
    vga_setmode(G320x240x256);
    if (vga_claimvideomemory(2 * 320 * PAGE_LINES) != 0)
        refuse("vga_claimvideomemoy refused\n");
    ignore_lock_signals();
    place_stars();
    build_sine_table(star_field.sine, SINE_STEPS);
    set_grey_palette();
    for (int frame = 0; frame < STILL_FRAMES; ++frame)
        star_frame();
    for (;;) {
        star_frame();
        // Kept modulo the table size: the same turn, and no overflow in a lock
        // that lasts for weeks.
        star_field.angle[0] = (star_field.angle[0] + 2) & (SINE_STEPS - 1);
        star_field.angle[1] = (star_field.angle[1] + 5) & (SINE_STEPS - 1);
        star_field.angle[2] = (star_field.angle[2] + 7) & (SINE_STEPS - 1);
    }
}
