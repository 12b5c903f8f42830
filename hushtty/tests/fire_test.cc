// Fire saver: the seed row's generator, the burn, what reaches the screen and
// golden frames of the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fire.h"
#include "picture_capture.h"
#include "vga/vga.h"

namespace
{

// Exactly the buffer's size on the heap, so that a read past it is caught.
struct fire_buffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(FIRE_BUF_BYTES);
    std::span<std::uint8_t, FIRE_BUF_BYTES> span()
    {
        return std::span<std::uint8_t, FIRE_BUF_BYTES>(bytes.data(), FIRE_BUF_BYTES);
    }
};

} // namespace

TEST(FireGenerator, SequenceAndPeriod)
{
    EXPECT_EQ(fire_next_seed(1777), 10245);
    EXPECT_EQ(fire_next_seed(10245), 43945);
    EXPECT_EQ(fire_next_seed(43945), 35101);

    int steps = 0, hot = 0;
    std::uint16_t seed = FIRE_SEED_START;
    do {
        seed = fire_next_seed(seed);
        ASSERT_EQ(seed % 2, 1);
        hot += seed <= FIRE_HOT_LIMIT;
        steps++;
    } while (seed != FIRE_SEED_START && steps < 70000);
    EXPECT_EQ(steps, 16384);
    EXPECT_GT(hot, 16384 * 24 / 100); // about a quarter of the seed row is hot
    EXPECT_LT(hot, 16384 * 27 / 100);
}

TEST(FireGenerator, SeedRowGoesOnFromFrameToFrame)
{
    fire_buffer buf;
    fire_seed = FIRE_SEED_START;
    fire_seed_row(buf.span());
    EXPECT_EQ(buf.bytes[64000], 191);
    EXPECT_EQ(buf.bytes[64001], 0);
    EXPECT_EQ(buf.bytes[64002], 0);

    std::uint16_t seed = FIRE_SEED_START;
    for (int i = 0; i < 320; i++)
        seed = fire_next_seed(seed);
    EXPECT_EQ(fire_seed, seed);
    fire_seed_row(buf.span());
    EXPECT_EQ(buf.bytes[64000], fire_next_seed(seed) <= FIRE_HOT_LIMIT ? 191 : 0);
    EXPECT_TRUE(std::all_of(buf.bytes.begin(), buf.bytes.begin() + 64000,
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(FireBurn, AveragesWithThePixelsBelowInIncreasingOrder)
{
    fire_buffer buf;
    // One hot pixel at row 150, column 100: it warms the pixels above it that
    // read it as below-left, below-right and two rows down.
    const int hot = 150 * 320 + 100;
    buf.bytes[hot] = 160;
    fire_burn(buf.span());
    EXPECT_EQ(buf.bytes[hot], 40);
    EXPECT_EQ(buf.bytes[hot - 319], 40); // up-right of it: it is that pixel's below-left
    EXPECT_EQ(buf.bytes[hot - 321], 40);
    EXPECT_EQ(buf.bytes[hot - 640], 40);
    // Row 149, column 100 reads row 150 columns 99 and 101 and row 151: all
    // cold, as the burn runs upward through values of the previous frame.
    EXPECT_EQ(buf.bytes[hot - 320], 0);
    int warm = std::count_if(buf.bytes.begin(), buf.bytes.end(), [](std::uint8_t b) { return b; });
    EXPECT_EQ(warm, 4);

    // At the left edge the below-left sample runs into the end of the row above.
    fire_buffer edge;
    edge.bytes[120 * 320 + 319] = 200; // last pixel of row 120
    fire_burn(edge.span());
    EXPECT_EQ(edge.bytes[120 * 320], 50); // row 120 column 0 reads it as p + 319
}

TEST(FireBurn, RowsBelowTheBufferAreCold)
{
    fire_buffer buf;
    std::fill(buf.bytes.begin(), buf.bytes.end(), 255);
    fire_burn(buf.span());
    EXPECT_EQ(buf.bytes[79 * 320 + 319], 255); // above the fire: untouched
    EXPECT_EQ(buf.bytes[80 * 320], 255);
    EXPECT_EQ(buf.bytes[198 * 320 + 319], 255);
    // Row 199: two rows down lies past the buffer, and so does the last
    // pixel's below-right.
    EXPECT_EQ(buf.bytes[199 * 320], 191);
    EXPECT_EQ(buf.bytes[199 * 320 + 318], 191);
    EXPECT_EQ(buf.bytes[199 * 320 + 319], 127);
    EXPECT_EQ(buf.bytes[64000], 255); // the seed row is only read
}

TEST(FireBurn, NoByteGoesAbove191)
{
    fire_buffer buf;
    fire_seed = FIRE_SEED_START;
    for (int frame = 0; frame < 300; frame++) {
        fire_seed_row(buf.span());
        fire_burn(buf.span());
    }
    EXPECT_EQ(*std::max_element(buf.bytes.begin(), buf.bytes.end()), 191);
    EXPECT_GT(buf.bytes[199 * 320 + 160] + buf.bytes[190 * 320 + 100], 0);
}

TEST(FireSaver, TopRowsOfTheScreenAreNeverWritten)
{
    fresh_headless_layer();
    fire_start();
    EXPECT_EQ(vga_getcurrentmode(), G320x200x256);
    // Mark the rows the fire must leave alone with a value no flame reaches.
    std::memset(vga_getgraphmem(), 250, FIRE_TOP);
    for (int frame = 0; frame < 120; frame++)
        fire_frame();
    EXPECT_EQ(vga_frame_count(), 120);
    std::vector<std::uint8_t> page = shown_page();
    ASSERT_EQ(page.size(), 64000u);
    EXPECT_TRUE(std::all_of(page.begin(), page.begin() + FIRE_TOP,
                            [](std::uint8_t b) { return b == 250; }));
    EXPECT_LE(*std::max_element(page.begin() + FIRE_TOP, page.end()), 191);
    // The flames have grown from the bottom.
    EXPECT_GT(std::count_if(page.begin() + 190 * 320, page.end(), [](std::uint8_t b) { return b; }),
              1000);

    int palette[768];
    vga_getpalvec(0, 256, palette);
    const int expected[][4] = {
        {0, 0, 0, 0},    {31, 62, 0, 0},  {32, 63, 20, 0},   {63, 63, 35, 0},  {64, 63, 36, 0},
        {95, 63, 51, 0}, {96, 63, 55, 0}, {127, 63, 55, 31}, {128, 63, 63, 0}, {159, 63, 63, 31}};
    for (const auto &e : expected) {
        EXPECT_EQ(palette[3 * e[0]], e[1]) << "entry " << e[0];
        EXPECT_EQ(palette[3 * e[0] + 1], e[2]) << "entry " << e[0];
        EXPECT_EQ(palette[3 * e[0] + 2], e[3]) << "entry " << e[0];
    }
}

// Golden frames: the shown page and the 160 palette entries of the flames
// (the others are whatever the mode set left) after fixed numbers of frames.
TEST(FireProgram, GoldenFrames)
{
    const struct {
        int frames;
        std::uint32_t checksum;
    } cases[] = {{1, 402339468u}, {5, 43786480u}, {60, 3147643650u}, {400, 159222175u}};
    for (const auto &g : cases) {
        program_run run = run_program({"fire"}, g.frames);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.page.size(), 64000u + 768);
        run.page.resize(64000 + 3 * 160);
        EXPECT_EQ(page_checksum(run.page), g.checksum) << g.frames << " frames";
    }
}

// A key wakes the prompt; after a wrong entry the fire burns on from where it
// was, in its mode and palette: the shown page ends as without the key.
TEST(FireSaver, WrongKeyReturnsToTheSaver)
{
    expect_prompt_returns_to_saver(fire_start, fire_frame, 60, 30, G320x200x256);
}
