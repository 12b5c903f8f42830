// The built-in picture and its palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "picture.h"

TEST(Picture, PaletteKeepsItsFixedEntries)
{
    // Each row is a palette index followed by its red, green and blue components, checked against
    // the three entries starting at 3 * index.
    const int fixed[][4] = {{0, 0, 0, 0}, {1, 255, 255, 255}, {255, 251, 251, 251}};
    for (const auto &e : fixed) {
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(fudge_palette[3 * e[0] + c], e[c + 1]) << "entry " << e[0];
    }
    EXPECT_TRUE(std::all_of(fudge_palette, fudge_palette + PALETTE_COMPONENTS,
                            [](int c) { return c >= 0 && c <= 255; }));
}

TEST(Picture, IsARealPicture)
{
    std::set<int> used(fudge_picture, fudge_picture + PICTURE_BYTES);
    EXPECT_GT(used.size(), 200u);
    std::set<int> colours;
    // Components are packed as r<<16 | g<<8 | b, so indices with identical colours count once;
    // more than 200 distinct colours rules out a palette of repeats.
    for (int e : used)
        colours.insert(fudge_palette[3 * e] << 16 | fudge_palette[3 * e + 1] << 8 |
                       fudge_palette[3 * e + 2]);
    EXPECT_GT(colours.size(), 200u);
    // The sky is dark at the top and bright near the horizon; the water below.
    auto brightness = [](int x, int y) {
        int e = fudge_picture[PICTURE_WIDTH * y + x];
        return fudge_palette[3 * e] + fudge_palette[3 * e + 1] + fudge_palette[3 * e + 2];
    };
    EXPECT_LT(brightness(160, 2), brightness(10, 95));
}
