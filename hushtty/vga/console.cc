// The Linux console: the kernel framebuffer for pixels, the virtual console of
// standard error for graphics mode and the switch lock, standard input for keys.
#include "vga/layer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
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
// Set by the lock and cleared by the give-back: meanwhile no key typed at the
// terminal may raise a signal, in text mode (the prompt) as in graphics mode.
volatile sig_atomic_t keys_raise_no_signals = 0;
// The terminal settings of standard input as the layer found them.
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

// Faults that may be real: a sanitizer (or the default action) gets them
// after the console is given back, by running the faulting instruction again.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_fault_actions[std::size(fault_signals)];

// Every other catchable signal whose default action ends the process (SIGKILL
// and SIGSTOP cannot be caught); the real-time signals are added at run time,
// and the two the C library keeps for itself through the kernel's own call.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1,
                                  SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The console that was locked and the session it belonged to: what has to
// end when the console cannot be kept.
volatile sig_atomic_t console_known = 0;
dev_t locked_console = 0;
pid_t locked_session = 0;

// Sent with kill or sigqueue by another process: only the user or root may
// signal the locker, so ending it is their own choice. Everything else (a
// fault the kernel raised, a limit, the locker's own abort) is not.
bool sent_by_another_process(const siginfo_t *info)
{
    return info->si_code <= 0 && info->si_pid != getpid();
}

void give_back_and_end(int signo, siginfo_t *info, void *)
{
    if (sent_by_another_process(info))
        console_restore();
    else
        console_end_session_and_give_back();
    end_by_default_action(signo);
}

// A handler needs a stack of its own for the fault of an overflowing one.
void provide_signal_stack()
{
    static char stack[64 * 1024];
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    stack_t own{};
    own.ss_sp = stack;
    own.ss_size = sizeof stack;
    sigaltstack(&own, nullptr);
}

void give_back_after_fault(int signo, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    // Sent by a process rather than raised by a fault: nothing runs again, so
    // the signal has to end the program here.
    if (sent_by_another_process(info)) {
        console_restore();
        end_by_default_action(signo);
    }
    console_end_session_and_give_back();
    // Hand the fault to whoever had it before (a sanitizer's report, or the
    // default action); the faulting instruction runs again. A fault that was
    // not one (raised by the locker itself) ends the program as well.
    for (size_t i = 0; i < std::size(fault_signals); ++i)
        if (fault_signals[i] == signo) {
            sigaction(signo, &previous_fault_actions[i], nullptr);
            if (previous_fault_actions[i].sa_handler == SIG_DFL)
                raise(signo);
        }
    errno = saved_errno;
}

// Installs the give-back for signo unless the program already handles or
// ignores it (the time limit's alarm, the ignored lock signals).
void restore_on(int signo)
{
    struct sigaction current;
    if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action{};
    action.sa_sigaction = give_back_and_end;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// Standard input as saved, with the given local modes off.
void apply_input_without(tcflag_t off)
{
    termios changed = saved_input;
    changed.c_lflag &= ~off;
    if (off & ICANON) {
        changed.c_cc[VMIN] = 1;
        changed.c_cc[VTIME] = 0;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &changed);
}

bool save_input()
{
    if (!terminal_saved && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_input) == 0)
        terminal_saved = 1;
    return terminal_saved;
}

tcflag_t signal_modes_off() { return keys_raise_no_signals ? (ISIG | IEXTEN) : 0; }

// What the lock wants of standard input, again: a hang-up resets the
// terminal's modes.
void apply_locked_input()
{
    if (terminal_saved)
        apply_input_without(console_in_graphics ? ICANON | ECHO | ISIG | IEXTEN : ISIG | IEXTEN);
}

// Standard input, output and error on a new descriptor of the console,
// opened as root: the user may not be allowed to open it.
bool reopen_console()
{
    const int fd = open_as_root("/proc/self/fd/2", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool same = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == locked_console;
    const bool moved = same && dup2(fd, STDIN_FILENO) == STDIN_FILENO &&
                       dup2(fd, STDOUT_FILENO) == STDOUT_FILENO &&
                       dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    close(fd);
    return moved;
}

bool input_hung_up()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// A console request on standard error's console. When the session that owned
// the console has ended, the kernel hangs up every descriptor on it (requests
// then fail with EIO); a new descriptor on the same device still reaches it.
int console_request(unsigned long request, unsigned long arg)
{
    const int result = ioctl_as_root(STDERR_FILENO, request, arg);
    if (result == 0 || errno != EIO)
        return result;
    return reopened_ioctl_as_root("/proc/self/fd/2", request, arg);
}

void restore_at_exit() { console_restore(); }

int give_back_after_failure()
{
    const int reason = errno;
    console_restore();
    errno = reason;
    return -1;
}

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
    if (save_input())
        apply_input_without(ICANON | ECHO | signal_modes_off());
    if (!console_in_graphics && stderr_is_virtual_console() &&
        console_request(KDSETMODE, KD_GRAPHICS) == 0)
        console_in_graphics = 1;
}

void console_leave_graphics()
{
    // The prompt comes on a blank screen, never over the user's text.
    if (console_known)
        screen_clear();
    if (console_in_graphics) {
        console_request(KDSETMODE, KD_TEXT);
        console_in_graphics = 0;
    }
    if (!terminal_saved)
        return;
    if (keys_raise_no_signals) {
        apply_input_without(ISIG | IEXTEN);
        return;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_input);
    terminal_saved = 0;
}

int console_lock()
{
    // Keys stop raising signals first, so that none typed meanwhile counts.
    keys_raise_no_signals = 1;
    if (save_input())
        apply_input_without(ISIG | IEXTEN);
    // Headless without a console (the showcase): there is nothing to lock.
    struct stat st;
    if (!stderr_is_virtual_console() || fstat(STDERR_FILENO, &st) != 0)
        return 0;
    if (!switch_locked) {
        if (console_request(VT_LOCKSWITCH, 0) != 0)
            return give_back_after_failure();
        switch_locked = 1;
    }
    if (!console_in_graphics) {
        if (console_request(KDSETMODE, KD_GRAPHICS) != 0)
            return give_back_after_failure();
        console_in_graphics = 1;
    }
    if (!console_known) {
        locked_console = st.st_rdev;
        locked_session = getsid(0);
        console_known = 1;
        screen_keep(minor(st.st_rdev));
    }
    return 0;
}

namespace {

// Text mode, switching and the terminal, as found.
void give_back()
{
    const int saved_errno = errno;
    keys_raise_no_signals = 0;
    console_known = 0;
    if (console_in_graphics) {
        console_request(KDSETMODE, KD_TEXT);
        console_in_graphics = 0;
    }
    if (switch_locked) {
        console_request(VT_UNLOCKSWITCH, 0);
        switch_locked = 0;
    }
    if (terminal_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_input);
        terminal_saved = 0;
    }
    errno = saved_errno;
}

}  // namespace

void console_restore()
{
    // What the locker wrote while locked (a saver's refusal) stays; only the
    // unlock brings the user's text back.
    if (console_known)
        screen_forget();
    give_back();
}

void console_unlock()
{
    // The user's text first, so that text mode never shows the blank screen.
    if (console_known)
        screen_bring_back();
    give_back();
}

void console_end_session_and_give_back()
{
    if (console_known) {
        end_console_session(locked_console, locked_session);
        screen_forget();
    }
    give_back();
}

bool console_recover_after_hangup()
{
    if (!console_known || !input_hung_up())
        return false;
    if (reopen_console()) {
        apply_locked_input();
        return true;
    }
    // No way back to the console: the lock ends as after a fault.
    console_end_session_and_give_back();
    _exit(VGA_INIT_FAILED);
}

void console_install_restore()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(restore_at_exit);
    provide_signal_stack();
    for (size_t i = 0; i < std::size(fault_signals); ++i) {
        struct sigaction action{};
        action.sa_sigaction = give_back_after_fault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
        sigaction(fault_signals[i], &action, &previous_fault_actions[i]);
    }
    for (int signo : ending_signals)
        restore_on(signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
        restore_on(signo);
    handle_reserved_signals(give_back_and_end);
}
