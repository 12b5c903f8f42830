// Frames per second of the morphing dots, fire and picture warp savers on the
// headless back end with the retrace wait off, against a reference frame that
// only copies a whole 320x200 screen and polls the keyboard.
//
//   hushtty_savers_bench [seconds per saver, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fire.h"
#include "fudge.h"
#include "morph.h"
#include "picture.h"
#include "saver.h"
#include "vga/vga.h"

namespace
{

constexpr double target_fps = 1000;

using bench_clock = std::chrono::steady_clock;

void fresh_layer()
{
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        close(null_fd);
    }
    vga_reset_for_tests();
    vga_init();
}

// Runs frames in batches until `seconds` have passed; frames per second.
double measure(void (*start)(), void (*batch)(), double seconds)
{
    fresh_layer();
    start();
    batch(); // warm up
    int frames_before = vga_frame_count();
    bench_clock::time_point begin = bench_clock::now();
    double elapsed = 0;
    do {
        batch();
        elapsed = std::chrono::duration<double>(bench_clock::now() - begin).count();
    } while (elapsed < seconds);
    return (vga_frame_count() - frames_before) / elapsed;
}

void reference_start()
{
    vga_setmode(G320x200x256);
}

void reference_batch()
{
    for (int i = 0; i < 100; i++) {
        std::memcpy(vga_getgraphmem(), fudge_picture, PICTURE_BYTES);
        poll_unlock_key();
        vga_waitretrace();
    }
}

int morph_dots = MORPH_DEFAULT_DOTS;

void morph_bench_start()
{
    morph_start(morph_dots);
    morph_play_row(morph_intro);
}

// One round of the script: every shape and transition, 3828 frames.
void morph_batch()
{
    for (const morph_row &row : morph_script)
        morph_play_row(row);
}

void fire_batch()
{
    for (int i = 0; i < 100; i++)
        fire_frame();
}

void fudge_batch()
{
    for (int i = 0; i < 256; i++)
        fudge_frame();
}

void report(const char *name, double fps, double reference_fps)
{
    std::printf("%-22s %9.0f fps  %6.2f x target (%.0f fps)  %6.2f x reference frame time\n", name,
                fps, fps / target_fps, target_fps, reference_fps / fps);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds per saver]\n", argv[0]);
        return 2;
    }
    double reference = measure(reference_start, reference_batch, seconds);
    std::printf("%-22s %9.0f fps  (one 64000-byte screen copy, key poll, retrace call)\n",
                "reference frame", reference);
    morph_dots = MORPH_DEFAULT_DOTS;
    report("morph, 600 dots", measure(morph_bench_start, morph_batch, seconds), reference);
    morph_dots = MORPH_MAX_DOTS;
    report("morph, 3000 dots", measure(morph_bench_start, morph_batch, seconds), reference);
    report("fire", measure(fire_start, fire_batch, seconds), reference);
    report("fudge", measure(fudge_start, fudge_batch, seconds), reference);
    return 0;
}
