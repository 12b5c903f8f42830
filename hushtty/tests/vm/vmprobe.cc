// vmprobe: the guest-side helper of the virtual-machine test.
//
// It runs inside the test guest (static, no libraries) and gives the host what
// busybox lacks: a known picture drawn straight into /dev/fb0, to prove the
// framebuffer and screendump path before the locker is judged on it; the
// console mode of a virtual console; and a console switch that reports where
// the display ended up instead of waiting for it (busybox chvt would block
// for ever while switching is locked); a child runner that reports the
// child's pid and, once it has ended, its exit status (a shell's wait would
// also return when the child is merely stopped), also for a child that leads
// a session of its own on a console, as a user who logged in there; a way to
// run a program as another user; a console's text and terminal modes.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "vmprobe: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The eight bars of the test picture, left to right; the host expects the same.
constexpr uint8_t kBars[8][3] = {
    {0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
    {0, 0, 255}, {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
};

uint32_t pack_channel(uint8_t value, const fb_bitfield &field) {
    return (static_cast<uint32_t>(value) >> (8 - field.length)) << field.offset;
}

uint32_t pack_pixel(const uint8_t rgb[3], const fb_var_screeninfo &var) {
    return pack_channel(rgb[0], var.red) | pack_channel(rgb[1], var.green) |
           pack_channel(rgb[2], var.blue);
}

void store_pixel(uint8_t *at, uint32_t pixel, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(pixel >> (8 * i));
}

int set_kd_mode(const char *tty, long mode) {
    int fd = open(tty, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return fail(tty);
    int rc = ioctl(fd, KDSETMODE, mode);
    close(fd);
    return rc < 0 ? fail("KDSETMODE") : 0;
}

// Draws the bars over the whole visible screen and prints its geometry.
int draw_pattern() {
    if (set_kd_mode("/dev/tty1", KD_GRAPHICS) != 0)
        return 1;
    int fd = open("/dev/fb0", O_RDWR);
    if (fd < 0)
        return fail("/dev/fb0");
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0)
        return fail("framebuffer info");
    unsigned bytes = var.bits_per_pixel / 8;
    if (bytes != 2 && bytes != 4) {
        std::fprintf(stderr, "vmprobe: %u bits per pixel not handled\n", var.bits_per_pixel);
        return 1;
    }
    size_t size = static_cast<size_t>(fix.line_length) * (var.yoffset + var.yres);
    auto *mem = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (mem == MAP_FAILED)
        return fail("mmap /dev/fb0");
    for (unsigned y = 0; y < var.yres; ++y) {
        uint8_t *line = mem + static_cast<size_t>(var.yoffset + y) * fix.line_length;
        for (unsigned x = 0; x < var.xres; ++x)
            store_pixel(line + static_cast<size_t>(var.xoffset + x) * bytes,
                        pack_pixel(kBars[x * 8 / var.xres], var), bytes);
    }
    msync(mem, size, MS_SYNC);
    munmap(mem, size);
    close(fd);
    std::printf("fb %ux%u bpp %u line %u red %u/%u green %u/%u blue %u/%u\n", var.xres, var.yres,
                var.bits_per_pixel, fix.line_length, var.red.offset, var.red.length,
                var.green.offset, var.green.length, var.blue.offset, var.blue.length);
    return 0;
}

int print_kd_mode(const char *tty) {
    int fd = open(tty, O_RDONLY | O_NOCTTY);
    if (fd < 0)
        return fail(tty);
    int mode = -1;
    int rc = ioctl(fd, KDGETMODE, &mode);
    close(fd);
    if (rc < 0)
        return fail("KDGETMODE");
    std::printf("kdmode %s\n", mode == KD_TEXT ? "text" : mode == KD_GRAPHICS ? "graphics" : "other");
    return 0;
}

// Asks for console `target` and reports the active one a moment later: with
// switching locked the request is accepted and silently not carried out.
int switch_console(int target) {
    int fd = open("/dev/tty0", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return fail("/dev/tty0");
    if (ioctl(fd, VT_ACTIVATE, target) < 0)
        return fail("VT_ACTIVATE");
    vt_stat state{};
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ioctl(fd, VT_GETSTATE, &state) < 0)
            return fail("VT_GETSTATE");
        if (state.v_active == target)
            break;
    }
    close(fd);
    std::printf("active %d\n", state.v_active);
    return 0;
}

// All three user and group ids to uid, without supplementary groups.
bool become(uid_t uid) {
    return uid == 0 || (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
                        setresuid(uid, uid, uid) == 0);
}

// Standard input, output and error on console, which becomes the controlling
// terminal of a new session led by the caller: a login there.
bool lead_session_on(const char *console) {
    if (setsid() < 0)
        return false;
    int fd = open(console, O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 1) < 0)
        return false;
    for (int std_fd = 0; std_fd <= 2; ++std_fd)
        dup2(fd, std_fd);
    if (fd > 2)
        close(fd);
    return true;
}

// Runs argv, writing "@@PID p" and later "@@EXIT status" (or "@@EXIT signal
// N") to descriptor 3, the agent's line. With a console, the child leads a
// session on it as user uid; otherwise it keeps the caller's descriptors.
int run_child(char **argv, const char *console = nullptr, uid_t uid = 0) {
    FILE *report = fdopen(3, "w");
    if (report == nullptr)
        return fail("descriptor 3");
    fcntl(3, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0)
        return fail("fork");
    if (pid == 0) {
        if (console && (!lead_session_on(console) || !become(uid))) {
            std::fprintf(stderr, "vmprobe: session on %s as %u: %s\n", console, uid, std::strerror(errno));
            _exit(126);
        }
        execv(argv[0], argv);
        std::fprintf(stderr, "vmprobe: %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    std::fprintf(report, "@@PID %d\n", pid);
    std::fflush(report);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return fail("waitpid");
    if (WIFEXITED(status))
        std::fprintf(report, "@@EXIT %d\n", WEXITSTATUS(status));
    else
        std::fprintf(report, "@@EXIT signal %d\n", WTERMSIG(status));
    std::fclose(report);
    return 0;
}

// The program as user uid, in the caller's place.
int run_as(uid_t uid, char **argv) {
    if (!become(uid))
        return fail("changing the user");
    execv(argv[0], argv);
    return fail(argv[0]);
}

// Console n's text, one line per row (from its screen memory, /dev/vcsN,
// with the width from /dev/vcsaN).
int print_screen(int n) {
    std::string text = "/dev/vcs" + std::to_string(n), attributes = "/dev/vcsa" + std::to_string(n);
    int fd = open(attributes.c_str(), O_RDONLY);
    unsigned char header[4];
    if (fd < 0 || read(fd, header, sizeof header) != sizeof header)
        return fail(attributes.c_str());
    close(fd);
    fd = open(text.c_str(), O_RDONLY);
    if (fd < 0)
        return fail(text.c_str());
    std::string row(header[1], ' ');
    for (int r = 0; r < header[0]; ++r) {
        if (read(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size()))
            return fail(text.c_str());
        std::printf("%s\n", row.substr(0, row.find_last_not_of(' ') + 1).c_str());
    }
    close(fd);
    return 0;
}

// Whether the console's terminal reads lines (icanon) and makes signals of
// keys (isig).
int print_input_modes(const char *tty) {
    int fd = open(tty, O_RDONLY | O_NOCTTY);
    termios modes{};
    if (fd < 0 || tcgetattr(fd, &modes) != 0)
        return fail(tty);
    close(fd);
    std::printf("icanon %d isig %d\n", (modes.c_lflag & ICANON) != 0, (modes.c_lflag & ISIG) != 0);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: vmprobe pattern | text | kdmode TTY | switch N | run PROGRAM ARGS...\n"
                         "       | session TTY UID PROGRAM ARGS... | as UID PROGRAM ARGS... | screen N\n"
                         "       | modes TTY\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    std::string_view command = argv[1];
    if (command == "pattern")
        return draw_pattern();
    if (command == "text")
        return set_kd_mode("/dev/tty1", KD_TEXT);
    if (command == "kdmode" && argc == 3)
        return print_kd_mode(argv[2]);
    if (command == "switch" && argc == 3)
        return switch_console(std::atoi(argv[2]));
    if (command == "run" && argc >= 3)
        return run_child(argv + 2);
    if (command == "session" && argc >= 5)
        return run_child(argv + 4, argv[2], static_cast<uid_t>(std::atoi(argv[3])));
    if (command == "as" && argc >= 4)
        return run_as(static_cast<uid_t>(std::atoi(argv[2])), argv + 3);
    if (command == "screen" && argc == 3)
        return print_screen(std::atoi(argv[2]));
    if (command == "modes" && argc == 3)
        return print_input_modes(argv[2]);
    return usage();
}
