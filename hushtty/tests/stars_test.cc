// The star field: argument checks and the frames it draws.
#include "child.h"
#include "saver.h"
#include "vga/vga.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

// The frame at which print_checksum ends the child. run_stars sets it before the saver starts.
int last_frame;

// FNV-1a over the shown page, printed for the frames the test asks about.
void print_checksum(int frame)
{
    std::vector<unsigned char> page(320 * 240);
    vga_copy_shown_page(page.data());
    uint32_t hash = 2166136261u;
    for (unsigned char b : page)
        hash = (hash ^ b) * 16777619u;
    std::printf("%d:%08x ", frame, hash);
    if (frame >= last_frame) {
        std::fflush(stdout);
        _exit(0);
    }
}

// Prints frames 1, 2, 200 to 202 and the last one; GoldenChecksums depends on this set.
void print_selected_checksums(int frame)
{
    if (frame == 1 || frame == 2 || frame == 200 || frame == 201 || frame == 202 ||
        frame >= last_frame)
        print_checksum(frame);
}

// Runs the saver with the arguments until frame `frames`.
child_result run_stars(std::vector<const char *> args, int frames,
                       vga_frame_hook hook = print_checksum)
{
    return run_child([args, frames, hook] {
        vga_reset_for_tests();
        vga_init();
        srandom(1); // what an unseeded random() gives
        last_frame = frames;
        vga_set_frame_hook(hook);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("hushtty"));
        argv.push_back(const_cast<char *>("stars"));
        for (const char *a : args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        stars_saver(static_cast<int>(argv.size()) - 1, argv.data());
    });
}

// A count outside 1 to 2000, or one that is not a number, is refused with status 255 and its
// message. The count is checked before the stride, and a stride that is not a number is accepted.
TEST(StarsArguments, RangesAndOrder)
{
    const std::string count = "Number of stars must be between 1 and 2000.\n";
    const std::string stride = "Stride must be between 0 and 100.\n";
    struct {
        std::vector<const char *> args;
        std::string message; // empty: accepted
    } cases[] = {
        {{"0", "9"}, count},      {{"2001", "9"}, count},
        {{"many", "9"}, count},   {{"-3", "500"}, count}, // the count is checked first
        {{"700", "-1"}, stride},  {{"700", "101"}, stride},
        {{"700", "x"}, ""},       {{"2000", "100"}, ""},
        {{"1", "0"}, ""},         {{"5000"}, ""}, // one number: the defaults
        {{"5000", "1", "2"}, ""},
    };
    for (const auto &c : cases) {
        const child_result r = run_stars(c.args, 1);
        if (c.message.empty()) {
            EXPECT_EQ(exit_code(r), 0) << c.args[0];
            // For accepted arguments only the form of frame 1's output is checked; the eight hash
            // digits are copied from the output itself.
            EXPECT_EQ(r.out, "1:" + std::string(r.out.substr(2, 8)) + " ") << c.args[0];
        } else {
            EXPECT_EQ(exit_code(r), 255) << c.args[0];
            EXPECT_EQ(r.out, c.message) << c.args[0];
        }
    }
}

// The frame drawn first, computed here from the same random numbers: the
// cloud does not turn yet, so every star is projected as it lies.
std::vector<unsigned char> expected_first_page(int count, int stride)
{
    srandom(1);
    std::vector<unsigned char> page(320 * 240, 0);
    for (int i = 0; i < count; ++i) {
        const int x = 400 - static_cast<int>(random() % 800);
        const int y = 400 - static_cast<int>(random() % 800);
        int z = static_cast<int>(random() % 1024) - 512 + stride;
        if (z > 512)
            z = -512;
        // q would be 0 at z == 512, so that case divides by 1 instead.
        const int q = z == 512 ? 1 : 512 - z;
        const int sx = ((((x * 512 + q / 2) / q) + 2) >> 2) + 160;
        const int sy = 120 - ((((y * 512 + q / 2) / q) + 2) >> 2);
        // Stars off the 320x240 page are dropped, and a later star overwrites an earlier one on
        // the same pixel.
        if (sx >= 0 && sx < 320 && sy >= 0 && sy < 240)
            page[static_cast<size_t>(sy) * 320 + sx] =
                static_cast<unsigned char>(40 + z * 40 / 512);
    }
    return page;
}

std::vector<unsigned char> captured;

// Frames below 2 are skipped, because the page drawn first is shown at the second frame. The raw
// 76800 bytes go to standard output and the child ends.
void capture_second_frame(int frame)
{
    if (frame < 2)
        return;
    captured.resize(320 * 240);
    vga_copy_shown_page(captured.data());
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
    _exit(0);
}

TEST(StarsFrames, FirstFrameProjectsTheCloud)
{
    for (auto [count, stride] : {std::pair{700, 9}, std::pair{2000, 100}}) {
        const std::string n = std::to_string(count), s = std::to_string(stride);
        const child_result r = run_stars({n.c_str(), s.c_str()}, 2, capture_second_frame);
        ASSERT_EQ(r.out.size(), 320u * 240u);
        const std::vector<unsigned char> want = expected_first_page(count, stride);
        int differences = 0, lit = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            differences += static_cast<unsigned char>(r.out[i]) != want[i];
            lit += want[i] != 0;
        }
        EXPECT_EQ(differences, 0) << count;
        // Requiring more than a quarter of the stars to be lit keeps two nearly empty pages from
        // passing the comparison.
        EXPECT_GT(lit, count / 4) << count;
    }
}

TEST(StarsFrames, GoldenChecksums)
{
    // Frame 1 shows the empty page; 200 frames fly straight, then the cloud turns.
    const child_result r = run_stars({}, 400, print_selected_checksums);
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(r.out, "1:6ad58dc5 2:14eec9fb 200:c389f7d1 201:262bcedc 202:14e1c266 400:68b80ca4 ");
}

} // namespace
