// Morphing dots saver: shape tables, transitions, the script, the command line
// and golden frames of the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>

#include "morph.h"
#include "picture_capture.h"
#include "vga/vga.h"

namespace
{

struct point {
    int x, y, z;
    bool operator==(const point &) const = default;
};

void PrintTo(const point &p, std::ostream *os)
{
    *os << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

point shape_point_at(int s, int i)
{
    return {morph.shape_x[s][i], morph.shape_y[s][i], morph.shape_z[s][i]};
}

void build_for(int n)
{
    srandom(1); // the program never seeds: this is the sequence it sees
    morph_reset(n);
    build_shapes();
}

// Largest distance, on any axis, between the dots and shape s.
int distance_to_shape(int s)
{
    int worst = 0;
    for (int i = 0; i < morph.count; i++) {
        worst = std::max({worst, std::abs(morph.cur_x[i] - morph.shape_x[s][i]),
                          std::abs(morph.cur_y[i] - morph.shape_y[s][i]),
                          std::abs(morph.cur_z[i] - morph.shape_z[s][i])});
    }
    return worst;
}

const morph_transition_def &transition_def(int number)
{
    auto found =
        std::find_if(morph_transitions.begin(), morph_transitions.end(),
                     [number](const morph_transition_def &t) { return t.number == number; });
    EXPECT_NE(found, morph_transitions.end()) << "transition " << number;
    return *found;
}

} // namespace

TEST(MorphShapes, SixHundredDots)
{
    build_for(600);

    // Grid: 24 dots a row, 25 rows; the last row lies beyond +32768 - 2730.
    std::set<int> rows;
    for (int j = 0; j < 600; j++) {
        point p = shape_point_at(0, j);
        EXPECT_EQ(p, (point{2730 * (j % 24) - 32768, -10922, (j / 24) * 2730 - 32768})) << j;
        rows.insert(p.z);
    }
    EXPECT_EQ(rows.size(), 25u);

    // Sphere: 24 meridians of 24 points from the top pole, 24 at the bottom pole.
    EXPECT_EQ(shape_point_at(3, 0), (point{0, 16384, 0}));
    EXPECT_EQ(shape_point_at(3, 1), (point{0, 16243, 2138}));
    EXPECT_EQ(shape_point_at(3, 24), (point{0, 16384, 0}));
    for (int i = 0; i < 576; i++) {
        point p = shape_point_at(3, i);
        double r = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
        EXPECT_NEAR(r, 16383, 2) << i;
    }
    for (int i = 576; i < 600; i++)
        EXPECT_EQ(shape_point_at(3, i), (point{0, -16384, 0})) << i;

    // Ring: 34 cross-sections of 17 points, then 22 repeats of the last one.
    EXPECT_EQ(shape_point_at(4, 0), (point{0, 6553, 16384}));
    for (int i = 0; i < 578; i++) {
        point p = shape_point_at(4, i);
        double rho = std::hypot(p.x, p.z);
        EXPECT_LE(std::abs(p.y), 6553) << i;
        EXPECT_GE(rho, 16384 - 6553 - 2) << i;
        EXPECT_LE(rho, 16384 + 6553) << i;
    }
    EXPECT_NE(shape_point_at(4, 577), shape_point_at(4, 576));
    for (int i = 578; i < 600; i++)
        EXPECT_EQ(shape_point_at(4, i), shape_point_at(4, 577)) << i;

    // Every dot starts at the single point.
    for (int i = 0; i < 600; i++)
        EXPECT_EQ((point{morph.cur_x[i], morph.cur_y[i], morph.cur_z[i]}), (point{0, 0, 0}));
}

// Points that land one unit off when more than each generator's step (and
// the sphere's running latitude) is rounded to single precision: theta, the
// torus's and cone's running angles, the sines, cosines and products are
// double. Torus point 1 of two dots: theta is pi rounded to single precision,
// just past pi, so 16384*cos theta is -16383.99... and truncates to -16383.
TEST(MorphShapes, OnlyTheStepsAreSinglePrecision)
{
    enum class generator { sphere, torus, cone };
    struct exact_point {
        generator shape;
        int len;
        int index;
        point expected;
        const char *why;
    };
    const exact_point cases[] = {
        {generator::torus, 2, 1, {0, 6553, -16383}, "cos theta in double"},
        {generator::torus, 600, 290, {0, 6110, -18750}, "rho*cos theta in double"},
        {generator::torus, 3000, 19, {0, -6552, 16384}, "phi summed in double"},
        {generator::sphere, 5, 1, {0, 0, 16383}, "sin phi in double"},
        {generator::sphere, 600, 34, {4095, 4240, 15286}, "R*sin theta*sin phi in double"},
        {generator::sphere, 3000, 495, {7094, 14188, 4096}, "R*cos theta*sin phi in double"},
        {generator::cone, 5, 3, {0, 19660, -8191}, "cos alpha in double"},
        {generator::cone, 600, 30, {681, 1638, 0}, "sin alpha in double"},
        {generator::cone, 600, 32, {590, 1747, -341}, "alpha summed in double"},
    };
    for (const exact_point &c : cases) {
        morph_reset(MORPH_MAX_DOTS);
        switch (c.shape) {
        case generator::sphere:
            shape_sphere(3, 0, c.len, 16384);
            break;
        case generator::torus:
            shape_torus(3, 0, c.len, 16384, 6553);
            break;
        case generator::cone:
            shape_cone(3, 0, c.len, 16384, 32768);
            break;
        }
        EXPECT_EQ(shape_point_at(3, c.index), c.expected)
            << c.why << ": length " << c.len << ", point " << c.index;
    }
}

TEST(MorphShapes, FewDotsLeaveEmptyPartsAtTheOrigin)
{
    for (int n : {1, 2, 3}) {
        build_for(n);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(shape_point_at(6, i), (point{0, 0, 0})) << n << " dots, dot " << i;
            EXPECT_EQ(shape_point_at(7, i), (point{0, 0, 0})) << n << " dots, dot " << i;
            EXPECT_EQ(shape_point_at(8, i), (point{16384, 0, 0})) << n << " dots, dot " << i;
        }
    }
    build_for(1);
    EXPECT_EQ(shape_point_at(4, 0), (point{0, 0, 0})); // no ring fits one dot
    EXPECT_EQ(shape_point_at(3, 0), (point{0, 16384, 0}));
}

TEST(MorphShapes, CloudRepeatsFromRunToRun)
{
    build_for(600);
    std::vector<point> first;
    for (int i = 0; i < 600; i++)
        first.push_back(shape_point_at(2, i));
    build_for(600);
    for (int i = 0; i < 600; i++) {
        point p = shape_point_at(2, i);
        EXPECT_EQ(p, first[i]);
        EXPECT_LE(std::abs(p.x), 32768);
        EXPECT_LE(std::abs(p.y), 32768);
        EXPECT_GE(p.z, -16384);
        EXPECT_LT(p.z, 16384);
    }
}

TEST(MorphTransitions, StepsTruncateTowardZero)
{
    morph_reset(6);
    const int differences[6] = {-127, 127, -63, 63, -64, 128};
    const int steps[6] = {-1, 1, 0, 0, -1, 2};
    for (int i = 0; i < 6; i++) {
        morph.shape_x[0][i] = 1000;
        morph.shape_x[3][i] = 1000 + differences[i];
        morph.shape_y[3][i] = -differences[i];
        morph.shape_z[0][i] = differences[i];
    }
    make_transition(4, 0, 3);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(morph.delta_x[4][i], steps[i]) << differences[i];
        EXPECT_EQ(morph.delta_y[4][i], -steps[i]) << differences[i];
        EXPECT_EQ(morph.delta_z[4][i], -steps[i]) << differences[i];
    }
}

// Plays the intro and one whole round of the script: every transition starts
// where the dots are and ends near its target shape, every load puts them on
// the shape they have reached, and the round ends on the grid it started from.
TEST(MorphScript, TransitionsAndLoadsFollowTheDots)
{
    fresh_headless_layer();
    srandom(1);
    morph_start(600);
    const int near = 4 * MORPH_STEPS; // remainders of a few transitions in a row

    morph_play_row(morph_intro);
    ASSERT_LE(distance_to_shape(0), near);
    int frames = MORPH_STEPS;
    for (size_t r = 0; r < morph_script.size(); r++) {
        const morph_row &row = morph_script[r];
        SCOPED_TRACE("script row " + std::to_string(r + 1));
        if (row.transition == 0) {
            std::vector<int> before(morph.cur_x, morph.cur_x + 600);
            morph_play_row(row);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), morph.cur_x));
        } else {
            EXPECT_EQ(row.frames, MORPH_STEPS);
            const morph_transition_def &t = transition_def(row.transition);
            EXPECT_LE(distance_to_shape(t.from), near);
            morph_play_row(row);
            if (row.load_after < 0) {
                EXPECT_LE(distance_to_shape(t.to), near);
            }
        }
        if (row.load_after >= 0) {
            EXPECT_EQ(distance_to_shape(row.load_after), 0);
        }
        frames += row.frames;
    }
    EXPECT_LE(distance_to_shape(0), near);
    EXPECT_EQ(frames, 64 + 3828);
    EXPECT_EQ(morph.angle[1], (4 * frames) & 1023); // b steps 4 every frame
}

TEST(MorphColours, NearestDotStaysInThePalette)
{
    EXPECT_EQ(morph_dot_colour(0, -32768), 0);
    EXPECT_EQ(morph_dot_colour(0, 0), 16);
    EXPECT_EQ(morph_dot_colour(3, 2047), 112);
    EXPECT_EQ(morph_dot_colour(3, -2047), 112);
    EXPECT_EQ(morph_dot_colour(3, -2048), 111);
    EXPECT_EQ(morph_dot_colour(6, 32768), 224);
    EXPECT_EQ(morph_dot_colour(7, 32767), 255);
    EXPECT_EQ(morph_dot_colour(7, 32768), 255);
}

TEST(MorphProgram, DotCountArgument)
{
    const std::string message = "Number of dots must be between 1 and 3000.\n";
    for (const char *bad : {"0", "3001", "-5", "many"}) {
        program_run run = run_program({"morph", bad}, 2);
        EXPECT_EQ(run.status, 255) << bad;
        EXPECT_NE(run.out.find(message), std::string::npos) << bad << ": " << run.out;
    }
    program_run most = run_program({"morph", "3000"}, 2);
    EXPECT_EQ(most.status, 0);
    EXPECT_EQ(most.out.find(message), std::string::npos);
}

// Golden frames: the shown page and palette after fixed numbers of frames.
// Arguments other than exactly one number give the default 600 dots. Frame
// 428 (the grid folding into the sphere) and frame 900 of 3000 dots (the
// ring) each hold a dot that single-precision shapes put one pixel off.
TEST(MorphProgram, GoldenFrames)
{
    struct golden {
        std::vector<std::string> args;
        int frames;
        std::uint32_t checksum;
    };
    const golden cases[] = {
        {{"morph"}, 40, 656114805u},           {{"morph", "600"}, 40, 656114805u},
        {{"morph", "7", "8"}, 40, 656114805u}, {{"morph"}, 400, 676270384u},
        {{"morph", "3000"}, 1000, 462685588u}, {{"morph", "5"}, 100, 2389874064u},
        {{"morph"}, 428, 2827644139u},          {{"morph", "3000"}, 900, 185669112u},
    };
    for (const golden &g : cases) {
        program_run run = run_program(g.args, g.frames);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.page.size(), 320u * 240 + 768);
        EXPECT_EQ(page_checksum(run.page), g.checksum)
            << g.args.size() << " arguments, " << g.frames << " frames";
    }
}

// A key wakes the prompt; after a wrong entry the dots go on where they were,
// in their mode and palette: the shown page ends as without the key.
TEST(MorphSaver, WrongKeyReturnsToTheSaver)
{
    auto start = [] { morph_start(600); };
    auto frame = [] { morph_script_frame(morph_intro); };
    expect_prompt_returns_to_saver(start, frame, 50, 20, G320x240x256);
}
