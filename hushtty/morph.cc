// Morphing dots saver. All shapes are point tables built once at start; a
// change of shape adds precomputed per-dot steps for 64 frames.
#include "morph.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session.h"
#include "vga/vga.h"

// About 950 KB of shape, step and screen tables. As a global object it is kept off the stack.
morph_state morph;

namespace
{

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Truncates, so 600 gives 24 (24 squared is 576).
int whole_sqrt(int len)
{
    return static_cast<int>(std::sqrt(static_cast<double>(len)));
}

void set_point(int s, int i, int x, int y, int z)
{
    morph.shape_x[s][i] = x;
    morph.shape_y[s][i] = y;
    morph.shape_z[s][i] = z;
}

void copy_point(int s, int to, int from)
{
    set_point(s, to, morph.shape_x[s][from], morph.shape_y[s][from], morph.shape_z[s][from]);
}

} // namespace

int morph_requested_count(int argc, char **argv)
{
    // A non-numeric argument gives 0, which morph_saver's range check rejects.
    if (argc == 3)
        return std::atoi(argv[2]);
    return MORPH_DEFAULT_DOTS;
}

void morph_reset(int count)
{
    // The whole struct is zeroed, so any dot that no shape call covers sits at the origin. The
    // page state then gets its default-constructed value, which all-zero bytes need not match.
    std::memset(static_cast<void *>(&morph), 0, sizeof morph);
    morph.page = page_state{};
    morph.count = count;
}

void shape_grid(int s, int start, int len, int wx, int wz)
{
    // Spacing is 2*wx/k. For len 600 that is k 24 and spacing 2730, so x runs from -32768 to
    // 30022. Since 600/24 gives 25 rows, z reaches 24*2730-32768 = 32752.
    int k = whole_sqrt(len);
    for (int j = 0; j < len; j++) {
        int x = (2 * wx / k) * (j % k) - wx;
        int z = (j / k) * (2 * wz / k) - wz;
        set_point(s, start + j, x, 0, z);
    }
}

void shape_point(int s, int start, int end)
{
    for (int i = start; i < end; i++)
        set_point(s, i, 0, 0, 0);
}

void shape_cloud(int s, int start, int end)
{
    for (int i = start; i < end; i++) {
        // x and y fall in -32767..32768, z in -16384..16383.
        int x = 32768 - static_cast<int>(random() % 65536);
        int y = 32768 - static_cast<int>(random() % 65536);
        int z = static_cast<int>(random() % 32768) - 16384;
        set_point(s, i, x, y, z);
    }
}

// The shapes' exact points depend on where a value is rounded to single
// precision: only each generator's step and the sphere's running latitude
// are; every other angle, sine, cosine and product is double, so a value
// like 16384*cos theta for theta just past pi truncates to -16383, not -16384.
void shape_sphere(int s, int start, int len, int radius)
{
    // k meridians of k points each, with phi running from 0 to just under pi in half steps. For
    // 600 dots that is 576 points, and the remaining 24 sit at the south pole.
    int k = whole_sqrt(len);
    float step = static_cast<float>(two_pi / k);
    int i = start;
    for (int j = 0; j < k; j++) {
        double theta = j * static_cast<double>(step);
        float phi = 0.0f;
        for (int m = 0; m < k; m++) {
            // std::sin of a float would be a single-precision sine.
            double sin_phi = std::sin(static_cast<double>(phi));
            int x = static_cast<int>(radius * std::sin(theta) * sin_phi);
            int y = static_cast<int>(radius * std::cos(static_cast<double>(phi)));
            int z = static_cast<int>(radius * std::cos(theta) * sin_phi);
            set_point(s, i++, x, y, z);
            phi = static_cast<float>(phi + static_cast<double>(step) / 2);
        }
    }
    for (; i < start + len; i++)
        set_point(s, i, 0, -radius, 0);
}

void shape_torus(int s, int start, int len, int big_r, int small_r)
{
    // 2k rings with theta stepping pi/k cover a full turn, and k points per ring step phi by 2pi/k
    // around the tube. For 600 dots, k is 17 and gives 578 points; the other 22 repeat the last
    // point.
    int k = whole_sqrt(len / 2);
    float step = static_cast<float>(pi / k);
    int i = start;
    for (int j = 0; j < 2 * k; j++) {
        double theta = j * static_cast<double>(step);
        double phi = 0.0;
        for (int m = 0; m < k; m++) {
            int y = static_cast<int>(small_r * std::cos(phi));
            int rho = static_cast<int>(big_r + small_r * std::sin(phi));
            int z = static_cast<int>(rho * std::cos(theta));
            int x = static_cast<int>(rho * std::sin(theta));
            set_point(s, i++, x, y, z);
            phi = phi + 2 * static_cast<double>(step);
        }
    }
    for (; i < start + len; i++) {
        // A leftover dot copies the one before it, which may lie in the previous range; only index
        // 0 falls back to the origin.
        if (i > 0)
            copy_point(s, i, i - 1);
        else
            set_point(s, i, 0, 0, 0);
    }
}

void shape_cone(int s, int start, int len, int growth, int height)
{
    // Ring j has radius j*growth/k and y climbs with the index from 0 toward height. For shape 5
    // (600 dots), the top ring's radius is 23*16384/24 = 15701 and the last y is 575*32768/600 =
    // 31402.
    int k = whole_sqrt(len);
    float alpha_step = static_cast<float>(two_pi / k);
    int sum = 0;
    int i = start;
    for (int j = 0; j < k; j++) {
        int rho = sum / k;
        double alpha = 0.0;
        for (int m = 0; m < k; m++) {
            int x = static_cast<int>(rho * std::sin(alpha));
            int z = static_cast<int>(rho * std::cos(alpha));
            int y = (i - start) * height / len;
            set_point(s, i++, x, y, z);
            alpha = alpha + static_cast<double>(alpha_step);
        }
        sum += growth;
    }
    for (; i < start + len; i++)
        set_point(s, i, 0, 0, 0);
}

void shape_move(int s, int start, int len, int dx, int dy, int dz)
{
    for (int i = start; i < start + len; i++) {
        morph.shape_x[s][i] += dx;
        morph.shape_y[s][i] += dy;
        morph.shape_z[s][i] += dz;
    }
}

void build_shapes()
{
    // Shapes: 0 lowered grid, 1 point, 2 cloud, 3 sphere, 4 torus, 5 cone, 6 two spheres over a
    // torus, 7 four spheres, 8 four stacked rings. A quarter is q = n/4, so with n not a multiple
    // of 4 some dots stay at the reset's zeros.
    int n = morph.count;
    int q = n / 4;
    int h = n / 2;

    shape_grid(0, 0, n, 32768, 32768);
    shape_move(0, 0, n, 0, -10922, 0);
    shape_point(1, 0, n);
    shape_cloud(2, 0, n);
    shape_sphere(3, 0, n, 16384);
    shape_torus(4, 0, n, 16384, 6553);

    const int quarter[4] = {0, q, h, 3 * q};
    const int ring_dy[4] = {10922, 5461, -5461, -10922};
    for (int start : quarter)
        shape_torus(8, start, q, 10922, 5461);
    for (int r = 0; r < 4; r++)
        shape_move(8, quarter[r], q, 0, ring_dy[r], 0);
    shape_move(8, 0, n, 16384, 0, 0);

    shape_cone(5, 0, n, 16384, 32768);
    shape_move(5, 0, n, 0, -16384, 0);

    shape_sphere(6, 0, q, 10922);
    shape_sphere(6, q, q, 10922);
    shape_torus(6, h, h, 16384, 4096);
    shape_move(6, 0, q, 0, -10922, 0);
    shape_move(6, q, q, 0, 10922, 0);

    const int sphere_dx[4] = {16384, -16384, 0, 0};
    const int sphere_dy[4] = {0, 0, 16384, -16384};
    for (int start : quarter)
        shape_sphere(7, start, q, 10922);
    for (int r = 0; r < 4; r++)
        shape_move(7, quarter[r], q, sphere_dx[r], sphere_dy[r], 0);

    // Transition 0 has no motion, so rows using it only turn the dots.
    for (int i = 0; i < n; i++) {
        morph.delta_x[0][i] = 0;
        morph.delta_y[0][i] = 0;
        morph.delta_z[0][i] = 0;
    }
    for (const morph_transition_def &t : morph_transitions)
        make_transition(t.number, t.from, t.to);
    // The dots start on the single point, which is what the intro's transition 1 (point to grid)
    // expects.
    load_shape(1);
}

void make_transition(int t, int from, int to)
{
    for (int i = 0; i < morph.count; i++) {
        // Division truncates toward zero, so 64 steps can fall short of the target. A distance of
        // 100 gives step 1 and leaves the dot 36 short. Script rows with a load_after snap the
        // dots back onto the shape.
        morph.delta_x[t][i] = (morph.shape_x[to][i] - morph.shape_x[from][i]) / MORPH_STEPS;
        morph.delta_y[t][i] = (morph.shape_y[to][i] - morph.shape_y[from][i]) / MORPH_STEPS;
        morph.delta_z[t][i] = (morph.shape_z[to][i] - morph.shape_z[from][i]) / MORPH_STEPS;
    }
}

void load_shape(int s)
{
    for (int i = 0; i < morph.count; i++) {
        morph.cur_x[i] = morph.shape_x[s][i];
        morph.cur_y[i] = morph.shape_y[s][i];
        morph.cur_z[i] = morph.shape_z[s][i];
    }
}

int morph_dot_colour(int g, int depth)
{
    // At depth exactly 32768 the last group would reach entry 256.
    int colour = 32 * g + 16 + depth / 2048;
    return colour > 255 ? 255 : colour;
}

void morph_palette()
{
    // Ramp g as (red, green, blue) switches: grey, blue, cyan, red, grey,
    // magenta, green, yellow.
    static constexpr int ramps[MORPH_GROUPS][3] = {{1, 1, 1}, {0, 0, 1}, {0, 1, 1}, {1, 0, 0},
                                                   {1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    for (int g = 0; g < MORPH_GROUPS; g++) {
        for (int i = 0; i < 32; i++) {
            // v runs from 0 to 62, inside the 6-bit component range.
            int v = 2 * i;
            vga_setpalette(32 * g + i, ramps[g][0] * v, ramps[g][1] * v, ramps[g][2] * v);
        }
    }
}

void draw_dot_group(int g)
{
    const int n = morph.count;
    const int t = morph.transition;
    const int line = morph.page.page_line;
    int *scr_x = morph.scr_x[morph.page.page_index];
    int *scr_y = morph.scr_y[morph.page.page_index];

    // Groups are contiguous and together cover every dot. With n 600 each group has 75 dots; with
    // n 601 the last group ends at 601.
    for (int i = g * n / MORPH_GROUPS; i < (g + 1) * n / MORPH_GROUPS; i++) {
        // The step is added before drawing, so a 64-frame row applies exactly 64 steps.
        morph.cur_x[i] += morph.delta_x[t][i];
        morph.cur_y[i] += morph.delta_y[t][i];
        morph.cur_z[i] += morph.delta_z[t][i];
        turned_point p = turn_point(morph.matrix, morph.cur_x[i], morph.cur_y[i], morph.cur_z[i]);

        // Perspective divisor: depth 32768 would give 0, so it becomes 1; h rounds the quotient.
        // For p.x 16384, depth 0 gives sx 224 and depth 16384 gives sx 288.
        int q = p.depth == 32768 ? 1 : 32768 - p.depth;
        int h = q >> 1;
        // 64 bits keep the scaled coordinate exact even for a dot off the shapes' range.
        std::int64_t u = (static_cast<std::int64_t>(p.x) * 32768 + h) / q;
        std::int64_t v = (static_cast<std::int64_t>(p.y) * 32768 + h) / q;
        int sx = static_cast<int>((u + 128) / 256) + 160;
        // y grows upward on screen, with the origin 120 lines below the current page's top line.
        int sy = line + 120 - static_cast<int>((v + 128) / 256);
        // Positions are stored for every dot, drawn or not, in the page arrays that morph_frame
        // hands to flip_page.
        scr_x[i] = sx;
        scr_y[i] = sy;

        // A dot is drawn only inside the current page's rows and with depth in -32768..32768.
        bool on_page = sx >= 0 && sx <= 319 && sy >= line && sy < line + PAGE_LINES;
        if (on_page && p.depth >= -32768 && p.depth <= 32768) {
            vga_setcolor(morph_dot_colour(g, p.depth));
            vga_drawpixel(sx, sy);
        }
    }
}

void morph_frame()
{
    // The matrix is built from the angles as they stand before this frame's steps.
    morph.matrix = rotation_matrix(morph.sine, MORPH_SINE_SIZE, morph.angle[0], morph.angle[1],
                                   morph.angle[2]);
    page_positions positions = {{morph.scr_x[0], morph.scr_x[1]}, {morph.scr_y[0], morph.scr_y[1]}};
    // draw_dot_group reads page_index and page_line after this call, so the flip must come first.
    flip_page(morph.page, positions, morph.count);
    for (int g = 0; g < MORPH_GROUPS; g++)
        draw_dot_group(g);
}

namespace
{

// Only the angles' low bits matter; keeping just those lets a lock run for
// months without the counters overflowing.
void step_angle(int &angle, int step)
{
    // The mask keeps 0..1023 even for negative steps: 0 plus -1 gives 1023.
    angle = (angle + step) & (MORPH_SINE_SIZE - 1);
}

} // namespace

void morph_script_frame(const morph_row &row)
{
    morph.transition = row.transition;
    morph_frame();
    poll_unlock_key();
    // The middle angle always advances 4 per frame, and the other two follow the row.
    step_angle(morph.angle[1], 4);
    step_angle(morph.angle[0], row.a_step);
    step_angle(morph.angle[2], row.c_step);
}

void morph_play_row(const morph_row &row)
{
    for (int f = 0; f < row.frames; f++)
        morph_script_frame(row);
    // Loading snaps every dot exactly onto the shape, which clears the drift from truncated steps.
    if (row.load_after >= 0)
        load_shape(row.load_after);
}

void morph_start(int count)
{
    morph_reset(count);
    vga_setmode(G320x240x256);
    ignore_lock_signals();
    morph_palette();
    build_sine_table(morph.sine, MORPH_SINE_SIZE);
    build_shapes();
}

void morph_saver(int argc, char **argv)
{
    int count = morph_requested_count(argc, argv);
    if (count < 1 || count > MORPH_MAX_DOTS) {
        std::printf("Number of dots must be between 1 and %d.\n", MORPH_MAX_DOTS);
        std::exit(EXIT_HUSHTTY_ERROR);
    }
    morph_start(count);
    // The intro plays once, then the script repeats forever, so morph_saver never returns.
    morph_play_row(morph_intro);
    for (;;) {
        for (const morph_row &row : morph_script)
            morph_play_row(row);
    }
}
