// The graphics layer: indexed video memory, palette and mode state, frame
// pacing, and the test hooks; the console side lives in console.cc.
#include "vga/layer.h"
#include "vga/output_file.h"
#include "vga/png_out.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// Frame rate used when neither the settings nor the display give one.
constexpr int DEFAULT_HZ = 70;

// Holds all the state of the graphics layer; vga_reset_for_tests returns it to a fresh start.
struct layer_state {
    bool initialised = false;
    // Set only by vga_reset_for_tests. vga_init then uses the headless back end with hz 0 and
    // reads the environment even when it is not trusted.
    bool force_headless = false;
    vga_config config;
    int mode = TEXT;
    int color = 0;
    // Byte offset into memory from which the shown page is copied. It is clamped to [0,
    // VGA_MEMORY_SIZE].
    int display_start = 0;
    // Three 6-bit components per colour.
    int palette[3 * VGA_COLORS] = {};
    unsigned char memory[VGA_MEMORY_SIZE] = {};
    // Counts vga_waitretrace calls. It starts at 0, so the first frame is 1.
    int frames = 0;
    vga_frame_hook hook = nullptr;
    int pace_hz = 0;
    // Absolute CLOCK_MONOTONIC deadline of the next tick. It is meaningful only while pacing is
    // true.
    timespec next_retrace{};
    bool pacing = false;
    bool output_failed = false;  // the run then ends with VGA_INIT_FAILED
};
layer_state layer;

bool is_graphics_mode(int mode) { return mode == G320x200x256 || mode == G320x240x256; }

// Lines of video memory a mode gives the program.
int memory_lines(int mode)
{
    // Text mode gives 0 lines, so drawing and memory claims fail there.
    return mode == G320x240x256 ? VGA_MEMORY_LINES : mode == G320x200x256 ? VGA_LINES_200 : 0;
}

// The palette a mode set leaves: the sixteen text colours, a grey ramp, then a
// wheel of hues at three intensities and three saturations.
void load_default_palette()
{
    static constexpr int text_colours[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    int *p = layer.palette;
    for (const auto &c : text_colours)
        for (int v : c)
            *p++ = v;
    // Entries 16 to 31 are a grey ramp: i*63/15 gives 0, 4, 8 and so on up to 63.
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k)
            *p++ = i * 63 / 15;
    static constexpr int intensity[3] = {63, 28, 16};
    // Entries 32 to 247 are 216 colours in nine blocks of 24. block/3 picks the intensity and
    // block%3 picks low as 0, top/3 or 2*top/3. For i = 134 that is block 4, hue 6: top 28, low 9,
    // step 2, ramp 1, so fall = 28 - 19*2/4 = 19, giving {19, 28, 9}.
    for (int i = 32; i < 248; ++i) {
        const int block = (i - 32) / 24, hue = (i - 32) % 24;
        const int top = intensity[block / 3], low = top * (block % 3) / 3;
        // Six ramps of four steps around the wheel.
        const int step = hue % 4, ramp = hue / 4;
        const int rise = low + (top - low) * step / 4, fall = top - (top - low) * step / 4;
        const int rgb[6][3] = {{top, rise, low}, {fall, top, low}, {low, top, rise},
                               {low, fall, top}, {rise, low, top}, {top, low, fall}};
        for (int k = 0; k < 3; ++k)
            *p++ = rgb[ramp][k];
    }
    // The last eight entries are black.
    for (int i = 248; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            *p++ = 0;
}

[[noreturn]] void init_failed(const std::string &message)
{
    std::fprintf(stderr, "hushtty: graphics: %s\n", message.c_str());
    std::exit(VGA_INIT_FAILED);
}

void shown_page_to_rgb(std::vector<uint8_t> &rgb, int width, int height)
{
    std::vector<unsigned char> page(static_cast<size_t>(width) * height);
    vga_copy_shown_page(page.data());
    rgb.resize(page.size() * 3);
    for (size_t i = 0; i < page.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const int c = layer.palette[3 * page[i] + k];
            // Widens 6 bits to 8 by repeating the top bits: 63 gives 252 | 3 = 255, and 32 gives
            // 130.
            rgb[3 * i + k] = static_cast<uint8_t>(c << 2 | c >> 4);
        }
}

void report_output_failure(const std::string &path)
{
    layer.output_failed = true;
    std::fprintf(stderr, "hushtty: graphics: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
}

void write_page_file(const std::string &path, int width, int height)
{
    // The page file holds the shown page's indices followed by 768 palette bytes, each still a
    // 6-bit value.
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height + 3 * VGA_COLORS);
    vga_copy_shown_page(bytes.data());
    for (int i = 0; i < 3 * VGA_COLORS; ++i)
        bytes[static_cast<size_t>(width) * height + i] = static_cast<unsigned char>(layer.palette[i]);
    if (!write_output_bytes(path.c_str(), bytes.data(), bytes.size()))
        report_output_failure(path);
}

void write_scaled(const vga_config &c, int width, int height)
{
    const int bytes = c.scaled_format.bits_per_pixel / 8;
    const size_t line = static_cast<size_t>(c.scaled_width) * bytes;
    // The frame is packed with no padding, so line_length equals the visible line. 1920x1080 in
    // rgb565 is 4147200 bytes.
    std::vector<uint8_t> frame(line * c.scaled_height);
    std::vector<unsigned char> page(static_cast<size_t>(width) * height);
    vga_copy_shown_page(page.data());
    fb_scale_blit(page.data(), width, height, layer.palette, frame.data(), c.scaled_width,
                  c.scaled_height, static_cast<int>(line), c.scaled_format);
    if (!c.scaled_raw_path.empty() &&
        !write_output_bytes(c.scaled_raw_path.c_str(), frame.data(), frame.size()))
        report_output_failure(c.scaled_raw_path);
    if (!c.scaled_png_path.empty()) {
        std::vector<uint8_t> rgb(static_cast<size_t>(c.scaled_width) * c.scaled_height * 3);
        for (size_t i = 0; i < rgb.size() / 3; ++i) {
            uint32_t pixel = 0;
            // Reads the bytes fb_scale_blit stored for pixel i into a zeroed word, so the upper
            // bytes stay zero for 2- and 3-byte formats.
            std::memcpy(&pixel, frame.data() + i * bytes, static_cast<size_t>(bytes));
            fb_decode(c.scaled_format, pixel, &rgb[3 * i]);
        }
        // The PNG is decoded from the packed frame, not from the palette, so it shows exactly what
        // the format can hold.
        if (!write_rgb_png(c.scaled_png_path.c_str(), rgb.data(), c.scaled_width, c.scaled_height))
            report_output_failure(c.scaled_png_path);
    }
}

// The files the settings ask for, from the shown page as it is now.
void write_outputs()
{
    const vga_config &c = layer.config;
    const int width = vga_page_width(), height = vga_page_height();
    // Text mode has no page, so nothing is written.
    if (width == 0)
        return;
    if (!c.png_path.empty()) {
        std::vector<uint8_t> rgb;
        shown_page_to_rgb(rgb, width, height);
        if (!write_rgb_png(c.png_path.c_str(), rgb.data(), width, height))
            report_output_failure(c.png_path);
    }
    if (!c.page_path.empty())
        write_page_file(c.page_path, width, height);
    if (c.scaled)
        write_scaled(c, width, height);
}

// An output that could not be written is a failed run, not a success.
int outputs_status() { return layer.output_failed ? VGA_INIT_FAILED : 0; }

void show_frame()
{
    // The headless back end only counts frames and runs hooks; nothing is drawn.
    if (layer.config.backend != vga_backend::console || !is_graphics_mode(layer.mode))
        return;
    // Sized for the taller mode and reused for every frame.
    static unsigned char page[VGA_WIDTH * VGA_LINES_240];
    vga_copy_shown_page(page);
    fb_show(page, vga_page_width(), vga_page_height(), layer.palette);
}

void add_nanoseconds(timespec &t, long ns)
{
    t.tv_nsec += ns;
    // The period never exceeds one second and tv_nsec starts below one, so the loop runs at most
    // once.
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until the next tick of a steady clock at pace_hz.
void wait_for_tick()
{
    // The caller has already returned when pace_hz <= 0. At 70 Hz the period is 14285714 ns.
    const long period = 1000000000L / layer.pace_hz;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // When the deadline has already passed, the clock restarts from now. A stall then costs one
    // late frame instead of a burst of unpaced ones.
    if (!layer.pacing || before(layer.next_retrace, now)) {
        // First frame, or so late that catching up would only race: start anew.
        layer.next_retrace = now;
        layer.pacing = true;
    }
    add_nanoseconds(layer.next_retrace, period);
    // clock_nanosleep returns the error number itself. An interrupted sleep resumes toward the
    // same absolute deadline, so it does not drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &layer.next_retrace, nullptr) == EINTR) {
    }
}

}  // namespace

int vga_init()
{
    // Repeat calls do nothing until vga_reset_for_tests clears initialised.
    if (layer.initialised)
        return 0;
    vga_config config;
    if (layer.force_headless) {
        config.backend = vga_backend::headless;
        config.hz = 0;
    }
    // Without trust the environment is not read at all, and the console back end with
    // display-driven pacing stays in force.
    if (layer.force_headless || environment_trusted()) {
        std::string error;
        if (!read_config(config, error))
            init_failed(error);
    }
    // init_failed exits, so no state changes when the framebuffer cannot be opened.
    if (config.backend == vga_backend::console) {
        std::string error;
        if (!fb_open(error))
            init_failed(error);
    }
    layer.config = config;
    // A configured 0 disables pacing. The default of -1 asks the display, and falls back to 70 Hz
    // when the display reports nothing.
    if (config.hz >= 0)
        layer.pace_hz = config.hz;
    else if (config.backend == vga_backend::console && fb_refresh_hz() > 0)
        layer.pace_hz = fb_refresh_hz();
    else
        layer.pace_hz = DEFAULT_HZ;
    load_default_palette();
    console_install_restore();
    layer.initialised = true;
    return 0;
}

int vga_setmode(int mode)
{
    // Unknown modes are rejected before any state changes.
    if (mode != TEXT && !is_graphics_mode(mode))
        return -1;
    layer.mode = mode;
    layer.display_start = 0;
    layer.color = 0;
    if (mode == TEXT) {
        console_leave_graphics();
        return 0;
    }
    // Entering a graphics mode clears memory and resets the palette, then shows that black page at
    // once.
    std::memset(layer.memory, 0, sizeof layer.memory);
    load_default_palette();
    console_enter_graphics();
    show_frame();
    return 0;
}

int vga_getcurrentmode() { return layer.mode; }

int vga_setpalette(int index, int red, int green, int blue)
{
    if (index < 0 || index >= VGA_COLORS)
        return -1;
    // Masking keeps six bits, so 64 becomes 0 and -1 becomes 63.
    layer.palette[3 * index] = red & 63;
    layer.palette[3 * index + 1] = green & 63;
    layer.palette[3 * index + 2] = blue & 63;
    return 0;
}

int vga_setpalvec(int start, int num, const int *pal)
{
    // The whole range is checked first, so a bad call changes nothing. On success it returns the
    // number of colours set.
    if (start < 0 || num < 0 || start + num > VGA_COLORS)
        return -1;
    for (int i = 0; i < num; ++i)
        vga_setpalette(start + i, pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
    return num;
}

int vga_getpalvec(int start, int num, int *pal)
{
    if (start < 0 || num < 0 || start + num > VGA_COLORS)
        return -1;
    std::copy_n(layer.palette + 3 * start, 3 * num, pal);
    return num;
}

int vga_setcolor(int color)
{
    // Stored unchecked; vga_drawpixel keeps only its low byte.
    layer.color = color;
    return 0;
}

int vga_drawpixel(int x, int y)
{
    if (x < 0 || x >= VGA_WIDTH || y < 0 || y >= memory_lines(layer.mode))
        return -1;
    layer.memory[y * VGA_WIDTH + x] = static_cast<unsigned char>(layer.color);
    return 0;
}

int vga_setdisplaystart(int address)
{
    // A start equal to VGA_MEMORY_SIZE leaves nothing to copy, so the shown page is all zero.
    layer.display_start = std::clamp(address, 0, VGA_MEMORY_SIZE);
    return 0;
}

void vga_waitretrace()
{
    // The frame is counted before it is shown and before the hook runs, so both see 1 on the first
    // call.
    const int frame = ++layer.frames;
    show_frame();
    if (layer.hook)
        layer.hook(frame);
    const vga_config &c = layer.config;
    // Frames start at 1, so a setting of 0 never matches. When both settings name the same frame,
    // freezing takes precedence.
    if (c.freeze_frame == frame) {
        write_outputs();
        // Output is flushed before stopping, so the files and messages can be read while the
        // process is stopped. After SIGCONT it exits with the outputs' status.
        std::fflush(nullptr);
        raise(SIGSTOP);
        std::exit(outputs_status());
    }
    if (c.stop_frame == frame) {
        write_outputs();
        std::exit(outputs_status());
    }
    if (layer.pace_hz <= 0)
        return;
    // When the framebuffer can wait for vertical blank, that wait replaces the timer, and
    // next_retrace is left untouched.
    if (layer.config.backend == vga_backend::console && fb_wait_vsync())
        return;
    wait_for_tick();
}

unsigned char *vga_getgraphmem() { return layer.memory; }

int vga_claimvideomemory(int size)
{
    const int available = memory_lines(layer.mode) * VGA_WIDTH;
    // A claim succeeds when it fits the mode's lines, for example up to 64000 bytes in 320x200.
    return size >= 0 && size <= available ? 0 : -1;
}

int vga_getkey()
{
    // When the console was just reopened after a hang-up, the call reports no key.
    if (vga_recover_hung_up_console())
        return 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // The poll has a zero timeout, so this never blocks; 0 means no key.
    if (poll(&input, 1, 0) != 1 || !(input.revents & POLLIN))
        return 0;
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1)
        return 0;
    // The byte goes through signed char, so 200 comes back as -56.
    return static_cast<signed char>(c);
}

int vga_lockvc() { return console_lock(); }

void vga_release_console() { console_unlock(); }

void vga_end_session_and_release() { console_end_session_and_give_back(); }

bool vga_recover_hung_up_console() { return console_recover_after_hangup(); }

vga_backend vga_current_backend() { return layer.config.backend; }

bool vga_skip_console_check() { return layer.config.skip_console_check; }

void vga_set_frame_hook(vga_frame_hook hook) { layer.hook = hook; }

int vga_frame_count() { return layer.frames; }

const unsigned char *vga_videomemory() { return layer.memory; }

int vga_getdisplaystart() { return layer.display_start; }

int vga_page_width() { return is_graphics_mode(layer.mode) ? VGA_WIDTH : 0; }

int vga_page_height()
{
    return layer.mode == G320x240x256 ? VGA_LINES_240 : layer.mode == G320x200x256 ? VGA_LINES_200 : 0;
}

void vga_copy_shown_page(unsigned char *out)
{
    const size_t size = static_cast<size_t>(vga_page_width()) * vga_page_height();
    if (size == 0)
        return;
    const size_t start = static_cast<size_t>(layer.display_start);
    // Bytes past the end of memory come out as zeros. A start 100 bytes before the end copies 100
    // bytes and zero-fills the rest.
    const size_t available = start < sizeof layer.memory ? sizeof layer.memory - start : 0;
    const size_t copied = std::min(size, available);
    std::memcpy(out, layer.memory + start, copied);
    std::memset(out + copied, 0, size - copied);
}

void vga_reset_for_tests()
{
    // The console is given back before the state is cleared.
    console_restore();
    layer.mode = TEXT;
    layer.color = 0;
    layer.display_start = 0;
    std::memset(layer.memory, 0, sizeof layer.memory);
    std::fill(std::begin(layer.palette), std::end(layer.palette), 0);
    layer.frames = 0;
    layer.hook = nullptr;
    layer.config = vga_config{};
    layer.pacing = false;
    layer.output_failed = false;
    layer.initialised = false;
    // This makes the next vga_init use the headless back end with hz 0.
    layer.force_headless = true;
}
