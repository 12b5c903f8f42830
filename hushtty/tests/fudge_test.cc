// Picture warp saver: the tables, the shifts, the warp's bounds, the palette,
// the period and golden frames of the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fudge.h"
#include "picture.h"
#include "picture_capture.h"
#include "vga/vga.h"

TEST(FudgeTables, SpanALittleMoreThanOneTurn)
{
    warp_tables t;
    build_warp_tables(t);
    // Values that tell 6.2918 from two pi and truncation from rounding.
    const int sin_expected[][2] = {{0, 0}, {32, 89}, {64, 126}, {128, 0}, {192, -126}, {255, -2}};
    const int cos_expected[][2] = {{0, 127}, {64, 0}, {128, -126}, {255, 126}};
    for (const auto &e : sin_expected)
        EXPECT_EQ(t.sin[e[0]], e[1]) << "sin " << e[0];
    for (const auto &e : cos_expected)
        EXPECT_EQ(t.cos[e[0]], e[1]) << "cos " << e[0];
}

TEST(FudgeShifts, FrameZeroAndRanges)
{
    warp_tables t;
    build_warp_tables(t);
    warp_shifts s;
    compute_warp_shifts(t, 0, s);
    for (int y = 0; y < 200; y++)
        EXPECT_EQ(s.row[y], 25) << y;
    // Columns follow a sine: x * 127 / 128 steps through the table.
    EXPECT_EQ(s.col[0], 0);
    EXPECT_EQ(s.col[65], 126 / 4);
    EXPECT_EQ(s.col[194], -126 / 4);

    for (int phase = 0; phase < 256; phase++) {
        compute_warp_shifts(t, static_cast<std::uint8_t>(phase), s);
        for (int x = 0; x < 320; x++)
            ASSERT_LE(std::abs(s.col[x]), 31) << phase;
        for (int y = 0; y < 200; y++)
            ASSERT_LE(std::abs(s.row[y]), 25) << phase;
    }
}

// A picture whose row 0 and column 0 are marked: they must never be shown,
// and every pixel whose source lies outside the picture is black.
TEST(FudgeWarp, SourcesOutsideTheBoundsAreBlack)
{
    std::vector<std::uint8_t> picture(64000, 7);
    for (int x = 0; x < 320; x++)
        picture[x] = 9;
    for (int y = 0; y < 200; y++)
        picture[320 * y] = 9;
    warp_tables t;
    build_warp_tables(t);
    warp_shifts s;
    std::vector<std::uint8_t> screen(64000);
    for (int phase = 0; phase < 256; phase++) {
        compute_warp_shifts(t, static_cast<std::uint8_t>(phase), s);
        warp_picture(picture, s, screen.data());
        ASSERT_EQ(std::count(screen.begin(), screen.end(), 9), 0) << phase;
        for (int y = 0; y < 200; y++) {
            for (int x = 0; x < 320; x++) {
                int sx = x + s.row[y], sy = y + s.col[x];
                bool inside = sx >= 1 && sx <= 319 && sy >= 1 && sy <= 199;
                ASSERT_EQ(screen[320 * y + x], inside ? 7 : 0) << phase << ": " << x << "," << y;
            }
        }
    }
    // Frame 0 shifts every row 25 to the left: the right edge is a black band.
    compute_warp_shifts(t, 0, s);
    warp_picture(picture, s, screen.data());
    for (int y = 0; y < 200; y++) {
        EXPECT_EQ(screen[320 * y + 294], y + s.col[294] >= 1 && y + s.col[294] <= 199 ? 7 : 0);
        EXPECT_EQ(screen[320 * y + 295], 0);
    }
}

TEST(FudgeSaver, PaletteAndPeriod)
{
    fresh_headless_layer();
    fudge_start();
    EXPECT_EQ(vga_getcurrentmode(), G320x200x256);
    int palette[768];
    vga_getpalvec(0, 256, palette);
    for (int i = 0; i < 768; i++)
        ASSERT_EQ(palette[i], fudge_palette[i] >> 2) << "component " << i;
    EXPECT_EQ(palette[3 * 255], 62);
    EXPECT_EQ(palette[3 * 255 + 1], 62);
    EXPECT_EQ(palette[3 * 255 + 2], 62);
    EXPECT_EQ(palette[3], 63);
    EXPECT_EQ(fudge_palette[3 * 255], 251); // the built-in palette keeps its 8 bits

    std::vector<std::vector<std::uint8_t>> frames;
    for (int frame = 0; frame < 260; frame++) {
        fudge_frame();
        frames.push_back(shown_page());
    }
    EXPECT_EQ(frames[0], frames[256]);
    EXPECT_EQ(frames[3], frames[259]);
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[0], frames[128]);
}

TEST(FudgeProgram, GoldenFrames)
{
    const struct {
        int frames;
        std::uint32_t checksum;
    } cases[] = {{1, 4280397738u}, {2, 195583877u}, {100, 545200475u}, {257, 4280397738u}};
    std::uint32_t first = 0;
    for (const auto &g : cases) {
        program_run run = run_program({"fudge", "ignored"}, g.frames);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.page.size(), 64000u + 768);
        std::uint32_t sum = page_checksum(run.page);
        EXPECT_EQ(sum, g.checksum) << g.frames << " frames";
        if (g.frames == 1)
            first = sum;
        if (g.frames == 257) {
            EXPECT_EQ(sum, first); // the warp repeats after 256 frames
        }
    }
}

// A key wakes the prompt; after a wrong entry the picture wobbles on at the
// phase it had, in its mode and palette: the shown page ends as without the key.
TEST(FudgeSaver, WrongKeyReturnsToTheSaver)
{
    expect_prompt_returns_to_saver(fudge_start, fudge_frame, 40, 10, G320x200x256);
}
