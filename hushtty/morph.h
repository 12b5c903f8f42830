// Morphing dots saver: a turning cloud of coloured dots that flows from one
// solid shape into the next along a fixed script.
#pragma once

#include <array>

#include "saver.h"

constexpr int MORPH_MAX_DOTS = 3000;
constexpr int MORPH_DEFAULT_DOTS = 600;
constexpr int MORPH_SHAPES = 9;
constexpr int MORPH_TRANSITIONS = 15;
constexpr int MORPH_SINE_SIZE = 1024;
constexpr int MORPH_STEPS = 64; // frames of one transition
constexpr int MORPH_GROUPS = 8; // dot groups, one palette ramp each

// One row of the script: `frames` frames adding the steps of `transition`,
// then, if `load_after` is not -1, the dots are put exactly on that shape.
struct morph_row {
    int frames;
    int transition;
    int a_step;
    int c_step;
    int load_after;
};

// The one-off start: the dots unfold from a single point into the grid.
constexpr morph_row morph_intro = {64, 1, 0, 5, -1};

// The script that repeats for ever after the intro, row by row:
// frames, transition, a step, c step, shape loaded after the row.
// clang-format off
constexpr std::array<morph_row, 29> morph_script = {{
    { 300,  0,  0, 5, -1}, // 1
    {  64,  4,  0, 5, -1}, // 2
    { 300,  0,  0, 5, -1}, // 3
    {  64,  6,  0, 5,  4}, // 4
    { 400,  0,  0, 5, -1}, // 5
    {  64,  7,  0, 5,  3}, // 6
    { 100,  0,  0, 3, -1}, // 7
    {  64, 11,  0, 5, -1}, // 8
    { 400,  0,  0, 5, -1}, // 9
    {  64, 13,  0, 5,  8}, // 10
    {  50,  0,  0, 5, -1}, // 11
    {  60,  0, -1, 6, -1}, // 12
    {  70,  0, -2, 7, -1}, // 13
    {  80,  0, -3, 8, -1}, // 14
    {  90,  0, -4, 9, -1}, // 15
    {  80,  0, -3, 8, -1}, // 16
    {  70,  0, -2, 7, -1}, // 17
    {  60,  0, -1, 6, -1}, // 18
    {  64, 14,  0, 5, -1}, // 19
    { 200,  0,  0, 5, -1}, // 20
    {  64, 12,  0, 5, -1}, // 21
    {  64,  4,  0, 3,  3}, // 22
    { 300,  0,  0, 3, -1}, // 23
    {  64,  8,  0, 3, -1}, // 24
    { 300,  0,  0, 3, -1}, // 25
    {  64,  9,  0, 5, -1}, // 26
    { 200,  0,  0, 5, -1}, // 27
    {  64, 10,  0, 5,  2}, // 28
    {  64,  3,  0, 5, -1}, // 29
}};
// clang-format on

// Transitions as (number, from shape, to shape); numbers 0, 2 and 5 have no shapes.
struct morph_transition_def {
    int number;
    int from;
    int to;
};
constexpr std::array<morph_transition_def, 12> morph_transitions = {{
    {1, 1, 0},
    {3, 2, 0},
    {4, 0, 3},
    {6, 3, 4},
    {7, 4, 3},
    {8, 3, 5},
    {9, 5, 6},
    {10, 6, 2},
    {11, 3, 7},
    {12, 7, 0},
    {13, 7, 8},
    {14, 8, 7},
}};

// The saver's whole state, set up once at start and never per frame.
struct morph_state {
    page_state page;
    int count;
    int cur_x[MORPH_MAX_DOTS], cur_y[MORPH_MAX_DOTS], cur_z[MORPH_MAX_DOTS];
    int shape_x[MORPH_SHAPES][MORPH_MAX_DOTS];
    int shape_y[MORPH_SHAPES][MORPH_MAX_DOTS];
    int shape_z[MORPH_SHAPES][MORPH_MAX_DOTS];
    int delta_x[MORPH_TRANSITIONS][MORPH_MAX_DOTS];
    int delta_y[MORPH_TRANSITIONS][MORPH_MAX_DOTS];
    int delta_z[MORPH_TRANSITIONS][MORPH_MAX_DOTS];
    int scr_x[2][MORPH_MAX_DOTS], scr_y[2][MORPH_MAX_DOTS];
    int sine[MORPH_SINE_SIZE];
    int angle[3];
    int transition;
    rotation matrix; // of the current frame
};

extern morph_state morph;

// The dot count the command line asks for (600 unless argc is exactly 3).
int morph_requested_count(int argc, char **argv);

// Clears the state and sets `count`; the page state starts as the frame wants it.
void morph_reset(int count);

void shape_grid(int s, int start, int len, int wx, int wz);
void shape_point(int s, int start, int end);
void shape_cloud(int s, int start, int end);
void shape_sphere(int s, int start, int len, int radius);
void shape_torus(int s, int start, int len, int big_r, int small_r);
void shape_cone(int s, int start, int len, int growth, int height);
void shape_move(int s, int start, int len, int dx, int dy, int dz);
void build_shapes();
void make_transition(int t, int from, int to);
void load_shape(int s);

// Palette colour of a dot of group g at depth d; never past the last entry.
int morph_dot_colour(int g, int depth);
// Sets the eight ramps of the dots' palette.
void morph_palette();

void draw_dot_group(int g);
void morph_frame();
// One frame of a script row: the frame, the key poll, the angle steps.
void morph_script_frame(const morph_row &row);
// Plays one script row: its frames, then its load.
void morph_play_row(const morph_row &row);

// The saver's start after the argument check: mode, palette, tables, shapes.
void morph_start(int count);
