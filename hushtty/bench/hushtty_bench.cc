// Speed of the saver work and of the console back end's scaled blit.
//   build/bench/hushtty_bench
#include "saver.h"
#include "vga/fbscale.h"
#include "vga/vga.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// The frame hook receives only an int, so the current benchmark state is reached through this
// global.
benchmark::State *running;
sigjmp_buf leave_saver;

// One benchmark iteration per saver frame; the saver is left by longjmp.
void count_frame(int)
{
    // When the benchmark has run enough iterations, control jumps back past the saver call in
    // run_saver_frames.
    if (!running->KeepRunning())
        siglongjmp(leave_saver, 1);
}

void run_saver_frames(benchmark::State &state, void (*saver)(int, char **), char **argv, int argc)
{
    vga_reset_for_tests();  // headless, no retrace wait
    vga_init();
    running = &state;
    vga_set_frame_hook(count_frame);
    // sigsetjmp returns 0 on the first pass, which runs the saver, and 1 after count_frame jumps
    // back, which skips it.
    if (sigsetjmp(leave_saver, 0) == 0)
        saver(argc, argv);
    // Clears the hook so later use of the vga layer does not call into a finished benchmark.
    vga_set_frame_hook(nullptr);
    state.SetItemsProcessed(state.iterations());
}

void BM_StarFieldFrames(benchmark::State &state)
{
    // range(0) is the first argument of each registration: 700 or 2000.
    std::string count = std::to_string(state.range(0));
    char *argv[] = {const_cast<char *>("hushtty"), const_cast<char *>("stars"), count.data(),
                    const_cast<char *>("9"), nullptr};
    run_saver_frames(state, stars_saver, argv, 4);
}
BENCHMARK(BM_StarFieldFrames)->Arg(700)->Arg(2000);

void BM_ScaledBlit(benchmark::State &state, const fb_format &format, int width, int height)
{
    std::vector<uint8_t> page(320 * 240);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 7 + i / 320);
    std::vector<int> palette(768);
    for (int i = 0; i < 768; ++i)
        palette[i] = i % 64;
    // Lines are packed with no padding, so line_length is the width times the format's bytes per
    // pixel.
    const int line_length = width * format.bits_per_pixel / 8;
    std::vector<uint8_t> framebuffer(static_cast<size_t>(line_length) * height);
    for (auto _ : state) {
        fb_scale_blit(page.data(), 320, 240, palette.data(), framebuffer.data(), width, height,
                      line_length, format);
        // Keeps the compiler from discarding the blit, since the framebuffer is never read.
        benchmark::DoNotOptimize(framebuffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ScaledBlit, xrgb8888_1920x1080, FB_XRGB8888, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaledBlit, rgb565_1920x1080, FB_RGB565, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaledBlit, rgb888_1024x768, FB_RGB888, 1024, 768)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to the main function that runs every registered benchmark.
BENCHMARK_MAIN();
