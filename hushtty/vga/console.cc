// The Linux console: the kernel framebuffer for pixels, the virtual console of
// standard error for graphics mode and the switch lock, standard input for keys.
#include "vga/layer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *FB_DEVICE = "/dev/fb0";

struct framebuffer {
    int fd = -1;
    uint8_t *map = nullptr;
    size_t map_size = 0;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    fb_format format{};
} fb;

// What has to be given back; read by the restore path, also in signal handlers.
volatile sig_atomic_t console_in_graphics = 0;
volatile sig_atomic_t switch_locked = 0;
volatile sig_atomic_t terminal_saved = 0;
termios saved_input{};

bool stderr_is_virtual_console()
{
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 &&
           minor(st.st_rdev) < 64;
}

bool read_format(const fb_var_screeninfo &var, fb_format &format)
{
    format = {static_cast<int>(var.bits_per_pixel),
              {static_cast<int>(var.red.offset), static_cast<int>(var.red.length)},
              {static_cast<int>(var.green.offset), static_cast<int>(var.green.length)},
              {static_cast<int>(var.blue.offset), static_cast<int>(var.blue.length)}};
    return fb_format_valid(format);
}

void restore_and_reraise(int signo);

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[sizeof fatal_signals / sizeof fatal_signals[0]];

void restore_and_reraise(int signo)
{
    const int saved_errno = errno;
    console_restore();
    // Hand the signal to whoever had it before (the default action or a
    // sanitizer's report); the faulting instruction runs again.
    for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
        if (fatal_signals[i] == signo)
            sigaction(signo, &previous_actions[i], nullptr);
    errno = saved_errno;
}

void restore_at_exit() { console_restore(); }

}  // namespace

bool fb_open(std::string &error)
{
    fb.fd = open(FB_DEVICE, O_RDWR | O_CLOEXEC);
    if (fb.fd < 0) {
        error = std::string("cannot open ") + FB_DEVICE + ": " + std::strerror(errno);
        return false;
    }
    if (ioctl(fb.fd, FBIOGET_VSCREENINFO, &fb.var) != 0 ||
        ioctl(fb.fd, FBIOGET_FSCREENINFO, &fb.fix) != 0) {
        error = std::string("cannot read the mode of ") + FB_DEVICE + ": " + std::strerror(errno);
        return false;
    }
    if (fb.fix.type != FB_TYPE_PACKED_PIXELS || fb.fix.visual != FB_VISUAL_TRUECOLOR ||
        !read_format(fb.var, fb.format)) {
        error = std::string(FB_DEVICE) + ": unsupported pixel format (" +
                std::to_string(fb.var.bits_per_pixel) + " bits per pixel)";
        return false;
    }
    const size_t needed = (static_cast<size_t>(fb.var.yoffset) + fb.var.yres) * fb.fix.line_length;
    fb.map_size = fb.fix.smem_len ? fb.fix.smem_len : needed;
    if (needed > fb.map_size || fb.var.xres == 0 || fb.var.yres == 0) {
        error = std::string(FB_DEVICE) + ": inconsistent geometry";
        return false;
    }
    void *map = mmap(nullptr, fb.map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0);
    if (map == MAP_FAILED) {
        error = std::string("cannot map ") + FB_DEVICE + ": " + std::strerror(errno);
        return false;
    }
    fb.map = static_cast<uint8_t *>(map);
    return true;
}

void fb_show(const unsigned char *page, int width, int height, const int *palette)
{
    if (!fb.map)
        return;
    uint8_t *origin = fb.map + static_cast<size_t>(fb.var.yoffset) * fb.fix.line_length +
                      static_cast<size_t>(fb.var.xoffset) * (fb.format.bits_per_pixel / 8);
    fb_scale_blit(page, width, height, palette, origin, static_cast<int>(fb.var.xres),
                  static_cast<int>(fb.var.yres), static_cast<int>(fb.fix.line_length), fb.format);
}

int fb_refresh_hz()
{
    const fb_var_screeninfo &v = fb.var;
    if (!fb.map || v.pixclock == 0)
        return 0;
    const uint64_t line = uint64_t{v.left_margin} + v.xres + v.right_margin + v.hsync_len;
    const uint64_t frame = uint64_t{v.upper_margin} + v.yres + v.lower_margin + v.vsync_len;
    // pixclock is in picoseconds per pixel.
    const uint64_t picoseconds = line * frame * v.pixclock;
    if (picoseconds == 0)
        return 0;
    const uint64_t hz = (1000000000000ull + picoseconds / 2) / picoseconds;
    return hz >= 20 && hz <= 500 ? static_cast<int>(hz) : 0;
}

bool fb_wait_vsync()
{
    if (!fb.map)
        return false;
    static bool unsupported = false;
    if (unsupported)
        return false;
    uint32_t screen = 0;
    if (ioctl(fb.fd, FBIO_WAITFORVSYNC, &screen) == 0)
        return true;
    unsupported = true;
    return false;
}

void console_enter_graphics()
{
    if (!terminal_saved && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_input) == 0) {
        termios raw = saved_input;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal_saved = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    if (!console_in_graphics && stderr_is_virtual_console() &&
        ioctl_as_root(STDERR_FILENO, KDSETMODE, KD_GRAPHICS) == 0)
        console_in_graphics = 1;
}

void console_leave_graphics()
{
    if (console_in_graphics) {
        ioctl_as_root(STDERR_FILENO, KDSETMODE, KD_TEXT);
        console_in_graphics = 0;
    }
    if (terminal_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_input);
        terminal_saved = 0;
    }
}

void console_lock_switch()
{
    if (!switch_locked && stderr_is_virtual_console() &&
        ioctl_as_root(STDERR_FILENO, VT_LOCKSWITCH, 0) == 0)
        switch_locked = 1;
}

void console_restore()
{
    const int saved_errno = errno;
    console_leave_graphics();
    if (switch_locked) {
        ioctl_as_root(STDERR_FILENO, VT_UNLOCKSWITCH, 0);
        switch_locked = 0;
    }
    errno = saved_errno;
}

void console_install_restore()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(restore_at_exit);
    for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i) {
        struct sigaction action{};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(fatal_signals[i], &action, &previous_actions[i]);
    }
}
