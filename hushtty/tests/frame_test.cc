// The saver frame: sine table, rotation matrix, page flip and key poll.
#include "child.h"
#include "prompt.h"
#include "saver.h"
#include "session.h"
#include "vga/vga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

TEST(SineTable, ExactEntries)
{
    std::vector<int> table(4096);
    build_sine_table(table.data(), 4096);
    struct {
        int index, value;
    } cases[] = {{0, 0},    {1, 1},        {2, 3},     {512, 724},  {1024, 1024},
                 {2048, 0}, {3072, -1024}, {4095, -1}, {1023, 1023}};
    for (const auto &c : cases)
        EXPECT_EQ(table[c.index], c.value) << c.index;

    std::vector<int> small(1024);
    build_sine_table(small.data(), 1024);
    EXPECT_EQ(small[1], 6); // trunc(sin(2*pi/1024) * 1024) = trunc(6.28)
    EXPECT_EQ(small[256], 1024);
}

TEST(SineTable, AnglesWrapBothWays)
{
    std::vector<int> table(4096);
    build_sine_table(table.data(), 4096);
    EXPECT_EQ(sine_of(table.data(), 4096, 4096 + 512), 724);
    EXPECT_EQ(sine_of(table.data(), 4096, -1024), -1024);
    EXPECT_EQ(cosine_of(table.data(), 4096, 0), 1024);
    EXPECT_EQ(cosine_of(table.data(), 4096, -2048), -1024);
    EXPECT_EQ(cosine_of(table.data(), 4096, 3 * 4096 + 1024), 0);
}

TEST(RotationMatrix, ExactValues)
{
    std::vector<int> t(4096);
    build_sine_table(t.data(), 4096);
    struct {
        int a, b, c;
        rotation r;
    } cases[] = {
        {0, 0, 0, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
        // A quarter turn about z: x goes to y.
        {1024, 0, 0, {0, -1024, 0, 1024, 0, 0, 0, 0, 1024}},
        // Eighth turns on every axis: s = c = 724; products floor.
        {512, 512, 512, {511, -150, 872, 511, 872, -150, -724, 511, 511}},
        // Negative angles and floor of negative products.
        {-512, 0, -1, {724, 724, 0, -724, 723, 1, 0, -1, 1023}},
    };
    for (const auto &c : cases) {
        const rotation r = rotation_matrix(t.data(), 4096, c.a, c.b, c.c);
        const int got[9] = {r.r00, r.r01, r.r02, r.r10, r.r11, r.r12, r.r20, r.r21, r.r22};
        const int want[9] = {c.r.r00, c.r.r01, c.r.r02, c.r.r10, c.r.r11,
                             c.r.r12, c.r.r20, c.r.r21, c.r.r22};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(got[i], want[i]) << "a=" << c.a << " b=" << c.b << " c=" << c.c << " r" << i;
    }
    const turned_point p = turn_point(rotation_matrix(t.data(), 4096, 1024, 0, 0), 100, -7, 3);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 100);
    EXPECT_EQ(p.depth, 3);
}

class Frame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        vga_reset_for_tests();
        vga_init();
        vga_setmode(G320x240x256);
    }
    unsigned char at(int x, int y)
    {
        return vga_videomemory()[y * 320 + x];
    }
};

TEST_F(Frame, PageFlipShowsLastPageAndErasesOnlyItsOwnPixels)
{
    int xs[2][3] = {}, ys[2][3] = {};
    const page_positions pos{{xs[0], xs[1]}, {ys[0], ys[1]}};
    page_state page;

    // First frame: lines 0-239 shown, 240-479 drawn; the stored (0, 0) lie on
    // the other page and are skipped.
    vga_setcolor(7);
    vga_drawpixel(0, 0);
    flip_page(page, pos, 3);
    EXPECT_EQ(page.page_index, 0);
    EXPECT_EQ(page.page_line, 240);
    EXPECT_EQ(vga_getdisplaystart(), 0);
    EXPECT_EQ(vga_frame_count(), 1);
    EXPECT_EQ(at(0, 0), 7);

    // Positions placed on page index 0 in the first frame, one of them off the page.
    xs[0][0] = 10, ys[0][0] = 250;
    xs[0][1] = 320, ys[0][1] = 260;
    xs[0][2] = 11, ys[0][2] = 239;
    vga_setcolor(7);
    vga_drawpixel(10, 250);
    vga_drawpixel(11, 239);

    // Second frame: the first frame's page is shown; page 0 is erased at the
    // stored starting positions, so (0, 0) is blackened.
    flip_page(page, pos, 3);
    EXPECT_EQ(page.page_index, 1);
    EXPECT_EQ(page.page_line, 0);
    EXPECT_EQ(vga_getdisplaystart(), 240 * 320);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(10, 250), 7);

    // Third frame: page 240 again; its stored positions are erased, except
    // those outside that page.
    flip_page(page, pos, 3);
    EXPECT_EQ(at(10, 250), 0);
    EXPECT_EQ(at(11, 239), 7);
}

// Runs the key poll in a child in key mode with the key "k"; the saver's mode
// and a palette of its own are in force.
child_result poll_in_child(const std::string &input)
{
    return run_child(
        [] {
            vga_reset_for_tests();
            vga_init();
            vga_setmode(G320x200x256);
            vga_setpalette(200, 1, 2, 3);
            std::strcpy(lock_key, "k");
            poll_unlock_key();
            int rgb[3];
            vga_getpalvec(200, 1, rgb);
            std::printf("[back mode=%d palette=%d,%d,%d left=%d]", vga_getcurrentmode(), rgb[0],
                        rgb[1], rgb[2], vga_getkey());
        },
        input);
}

TEST(KeyPoll, PromptOnlyForARealKeyAndBackInTheSaversState)
{
    const std::string back = "[back mode=5 palette=1,2,3 left=";
    struct {
        std::string input, out;
    } cases[] = {
        {"", back + "0]"},
        // A second byte of -1: no prompt, both bytes gone, the third is next.
        {"a\xff"
         "b",
         back + "98]"},
        // Pending input is discarded, so the entry read is empty (end of input)
        // and wrong; mode and palette are the saver's again.
        {"abcdef\n", "\nEnter key to unlock: \n" + back + "0]"},
    };
    for (const auto &c : cases) {
        const child_result r = poll_in_child(c.input);
        EXPECT_EQ(exit_code(r), 0) << c.input;
        EXPECT_EQ(r.out, c.out) << c.input;
    }
}

TEST(KeyPoll, EmptyKeyUnlocksOnEmptyEntry)
{
    const child_result r = run_child(
        [] {
            vga_reset_for_tests();
            vga_init();
            vga_setmode(G320x240x256);
            lock_key[0] = '\0';
            poll_unlock_key();
            std::printf("[not unlocked]");
        },
        "xy");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(r.out, "\nEnter key to unlock: \n");
}

} // namespace
