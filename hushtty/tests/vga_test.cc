// The graphics layer: pixel formats and scaling as the framebuffer gets them,
// and the video memory semantics the savers rely on.
#include "vga/fbscale.h"
#include "vga/vga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Generic formats read "depth:red,green,blue", each as offset/length. Depth 15, a field running
// past the pixel (11+6 is 17 bits), a missing field, trailing text and the empty string are all
// rejected. The result is checked only on success.
TEST(FbFormat, ParsesNamedAndGenericFormats)
{
    struct {
        const char *text;
        bool ok;
        int bpp, red_offset, green_length;
    } cases[] = {
        {"rgb565", true, 16, 11, 6},
        {"xrgb8888", true, 32, 16, 8},
        {"rgb888", true, 24, 16, 8},
        {"16:10/5,5/5,0/5", true, 16, 10, 5},
        {"32:0/8,8/8,16/8", true, 32, 0, 8},
        {"15:10/5,5/5,0/5", false, 0, 0, 0},  // no such depth
        {"16:11/6,5/6,0/5", false, 0, 0, 0},  // red runs past 16 bits
        {"16:11/5,5/6", false, 0, 0, 0},      // blue missing
        {"32:16/8,8/8,0/8x", false, 0, 0, 0}, // trailing junk
        {"", false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        fb_format f{};
        EXPECT_EQ(fb_parse_format(c.text, f), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(f.bits_per_pixel, c.bpp) << c.text;
            EXPECT_EQ(f.red.offset, c.red_offset) << c.text;
            EXPECT_EQ(f.green.length, c.green_length) << c.text;
        }
    }
}

// Six-bit values are widened by replicating their top bits: for 8 bits, 32 becomes (32<<2)|(32>>4)
// = 0x82, 1 becomes 0x04 and 63 becomes 0xff. Decoding widens 5-bit fields the same way, so 0x1f
// gives 255.
TEST(FbFormat, PacksAndDecodesSixBitColours)
{
    // Full intensity stays full and the field bits are replicated.
    EXPECT_EQ(fb_pixel(FB_RGB565, 63, 63, 63), 0xffffu);
    EXPECT_EQ(fb_pixel(FB_RGB565, 63, 0, 0), 0xf800u);
    EXPECT_EQ(fb_pixel(FB_RGB565, 0, 1, 0), 0x0020u);
    EXPECT_EQ(fb_pixel(FB_XRGB8888, 63, 32, 1), 0x00ff8204u);
    // Depth, then red, green and blue fields as offset and length: here red is in the lowest byte.
    const fb_format bgr{32, {0, 8}, {8, 8}, {16, 8}};
    EXPECT_EQ(fb_pixel(bgr, 63, 0, 0), 0x000000ffu);
    uint8_t rgb[3];
    fb_decode(FB_RGB565, 0xf81f, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 255);
    fb_decode(FB_XRGB8888, 0x00ff8204u, rgb);
    EXPECT_EQ(rgb[1], 0x82);
}

// The page is scaled by the smaller ratio and centred. 1080/240 gives 1440x1080 with (1920-1440)/2
// = 240 on the left; 1024/320 gives 1024x640 with (768-640)/2 = 64 on top.
TEST(FbScale, KeepsAspectAndCentres)
{
    const fb_placement wide = fb_place(320, 240, 1920, 1080);
    EXPECT_EQ(wide.width, 1440);
    EXPECT_EQ(wide.height, 1080);
    EXPECT_EQ(wide.x, 240);
    EXPECT_EQ(wide.y, 0);
    const fb_placement tall = fb_place(320, 200, 1024, 768);
    EXPECT_EQ(tall.width, 1024);
    EXPECT_EQ(tall.height, 640);
    EXPECT_EQ(tall.y, 64);
}

TEST(FbScale, BlitsEveryPixelWithStrideAndBars)
{
    // A 4x2 page doubled onto 10x4 pixels of a 16-bit framebuffer whose lines
    // carry 4 bytes of padding: one black column each side, padding untouched.
    const uint8_t page[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Palette entries are red, green, blue triples, so entry i has its red at 3*i.
    int palette[768] = {};
    for (int i = 1; i <= 8; ++i)
        palette[3 * i] = i; // red = index
    // 24 bytes per line: ten 16-bit pixels plus 4 bytes of padding. Byte 20 is the first padding
    // byte and must keep its 0xee.
    const int line_length = 10 * 2 + 4;
    std::vector<uint8_t> fb(static_cast<size_t>(line_length) * 4, 0xee);
    fb_scale_blit(page, 4, 2, palette, fb.data(), 10, 4, line_length, FB_RGB565);
    auto at = [&](int x, int y) {
        uint16_t p;
        std::memcpy(&p, &fb[static_cast<size_t>(y) * line_length + x * 2], 2);
        return p;
    };
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(at(0, y), 0);
        EXPECT_EQ(at(9, y), 0);
        for (int x = 1; x < 9; ++x) {
            // Framebuffer pixel (x, y) shows page column (x-1)/2 of row y/2, past the black column
            // at x=0.
            const int index = page[(y / 2) * 4 + (x - 1) / 2];
            EXPECT_EQ(at(x, y), fb_pixel(FB_RGB565, index, 0, 0)) << x << "," << y;
        }
        EXPECT_EQ(fb[static_cast<size_t>(y) * line_length + 20], 0xee);
    }
}

TEST(FbScale, Handles24BitPixels)
{
    const uint8_t page[1] = {7};
    int palette[768] = {};
    // Entry 7's blue is at 3*7+2 = 23.
    palette[23] = 63; // entry 7: blue
    uint8_t fb[3 * 2 * 2];
    fb_scale_blit(page, 1, 1, palette, fb, 2, 2, 6, FB_RGB888);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fb[3 * i], 0xff); // blue at offset 0
        EXPECT_EQ(fb[3 * i + 1], 0);
        EXPECT_EQ(fb[3 * i + 2], 0);
    }
}

class Layer : public ::testing::Test
{
  protected:
    // Each test starts from a reset and a fresh init, so modes and memory from one test do not
    // reach the next.
    void SetUp() override
    {
        vga_reset_for_tests();
        vga_init();
    }
};

TEST_F(Layer, ModeSetClearsMemoryAndDisplayStart)
{
    vga_setmode(G320x240x256);
    vga_setcolor(9);
    // 479*320+319 is the last byte of video memory, so it holds two 320x240 pages. Coordinates
    // outside it are refused with a nonzero return.
    EXPECT_EQ(vga_drawpixel(319, 479), 0);
    EXPECT_EQ(vga_videomemory()[VGA_MEMORY_SIZE - 1], 9);
    EXPECT_NE(vga_drawpixel(320, 0), 0);
    EXPECT_NE(vga_drawpixel(0, 480), 0);
    EXPECT_NE(vga_drawpixel(-1, 5), 0);
    vga_setdisplaystart(240 * 320);
    // Setting the mode again puts the display start back to 0 and clears all of video memory.
    vga_setmode(G320x240x256);
    EXPECT_EQ(vga_getdisplaystart(), 0);
    EXPECT_EQ(vga_videomemory()[VGA_MEMORY_SIZE - 1], 0);
}

TEST_F(Layer, ShownPageFollowsDisplayStart)
{
    vga_setmode(G320x240x256);
    vga_setcolor(5);
    // Row 240 is in the second page, so the pixel appears at row 0 only once the display starts
    // there.
    vga_drawpixel(3, 240);
    std::vector<unsigned char> page(320 * 240);
    vga_copy_shown_page(page.data());
    EXPECT_EQ(page[3], 0);
    vga_setdisplaystart(240 * 320);
    vga_copy_shown_page(page.data());
    EXPECT_EQ(page[3], 5);
    // Past the end of video memory the display shows black.
    vga_setdisplaystart(400 * 320);
    vga_copy_shown_page(page.data());
    EXPECT_EQ(page[80 * 320], 0);
}

TEST_F(Layer, ClaimsFitTheMode)
{
    vga_setmode(G320x240x256);
    // In 320x240 a claim may cover all of video memory but not one byte more. 64000 is one 320x200
    // page.
    EXPECT_EQ(vga_claimvideomemory(153600), 0);
    EXPECT_NE(vga_claimvideomemory(153601), 0);
    vga_setmode(G320x200x256);
    EXPECT_EQ(vga_claimvideomemory(64000), 0);
    EXPECT_EQ(vga_getgraphmem(), vga_videomemory());
    EXPECT_EQ(vga_page_height(), 200);
}

TEST_F(Layer, PaletteKeepsSixBits)
{
    vga_setmode(G320x200x256);
    // Values are kept to their low six bits: 65 becomes 1 and 127 becomes 63. Entries 254 and 255
    // take three values each.
    const int in[6] = {63, 64 + 1, 2, 0, 127, 3};
    vga_setpalvec(254, 2, in);
    int out[6];
    vga_getpalvec(254, 2, out);
    const int expected[6] = {63, 1, 2, 0, 63, 3};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    // An unknown mode number returns -1 and leaves the current mode as it was.
    EXPECT_EQ(vga_setmode(4), -1);
    EXPECT_EQ(vga_getcurrentmode(), G320x200x256);
}

} // namespace
