// The screen-saver frame: what the four savers share.
//
// Each saver sets its mode, calls ignore_lock_signals(), builds its tables and
// then runs a frame loop that never ends; once per frame it calls
// poll_unlock_key(), which brings up the unlock prompt on a key press and
// returns when the unlock failed, with the saver's mode and palette restored.
#pragma once

// Saver numbers, as the session picks them from the command line.
inline constexpr int SAVER_STARS = 0;
inline constexpr int SAVER_MORPH = 1;
inline constexpr int SAVER_FIRE = 2;
inline constexpr int SAVER_FUDGE = 3;
inline constexpr int SAVER_COUNT = 4;

// Saver entry points; none of them returns.
[[noreturn]] void stars_saver(int argc, char **argv);
[[noreturn]] void morph_saver(int argc, char **argv);
[[noreturn]] void fire_saver();
[[noreturn]] void fudge_saver(int argc, char **argv);

// The saver table, indexed by saver number (saver_table.cc).
using saver_entry = void (*)(int argc, char **argv);
extern const saver_entry saver_table[SAVER_COUNT];

// Key poll, once per frame: a waiting key followed by a second byte other than
// -1 calls unlock_prompt(). Both reads consume input.
void poll_unlock_key();

// --- Point savers (stars, morph): two pages of 240 lines in G320x240x256.

inline constexpr int PAGE_LINES = 240;

struct page_state {
    int page_index = 1;  // which position arrays belong to the drawing page
    int page_line = 0;   // first video memory line of the drawing page
};

// Where each point was last placed on each page, indexed by page_index.
struct page_positions {
    int *x[2];
    int *y[2];
};

// Start of a point saver's frame: switches pages, shows the page finished in
// the previous frame, waits for the retrace and blackens the pixels placed on
// the new drawing page two frames ago (for count points).
void flip_page(page_state &page, const page_positions &pos, int count);

// table[i] = trunc(sin(2*pi*i/n) * 1024), i = 0 .. n-1; n a power of two.
void build_sine_table(int *table, int n);

// Sine and cosine of an angle in units of 2*pi/n, any int angle.
inline int sine_of(const int *table, int n, int angle) { return table[angle & (n - 1)]; }
inline int cosine_of(const int *table, int n, int angle) { return table[(angle + n / 4) & (n - 1)]; }

// Fixed-point rotation matrix, 1024 = 1.0; row 0 gives screen x, row 1 screen
// y, row 2 depth.
struct rotation {
    int r00, r01, r02;
    int r10, r11, r12;
    int r20, r21, r22;
};

// Rotation about x by c, then about y by b, then about z by a.
rotation rotation_matrix(const int *table, int n, int a, int b, int c);

struct turned_point {
    int x, y, depth;
};

// Turns (x, y, z) by the matrix: each row's sum of products shifted right by 10.
inline turned_point turn_point(const rotation &r, int x, int y, int z)
{
    return {(r.r00 * x + r.r01 * y + r.r02 * z) >> 10,
            (r.r10 * x + r.r11 * y + r.r12 * z) >> 10,
            (r.r20 * x + r.r21 * y + r.r22 * z) >> 10};
}
