// Internals shared by the files of the graphics layer.
#pragma once

#include "vga/fbscale.h"
#include "vga/vga.h"

#include <csignal>
#include <string>
#include <sys/types.h>

// Settings of the layer; the environment may change them only in a run
// without elevated privileges.
struct vga_config {
    vga_backend backend = vga_backend::console;
    int hz = -1;  // -1: the display's refresh
    int stop_frame = 0;
    int freeze_frame = 0;
    std::string png_path;
    std::string page_path;
    bool scaled = false;
    int scaled_width = 0;
    int scaled_height = 0;
    fb_format scaled_format{};
    std::string scaled_png_path;
    std::string scaled_raw_path;
    bool skip_console_check = false;
};

// True when real and effective ids are equal and the run is not secure.
bool environment_trusted();
// Fills config from the environment; false with a message in error.
bool read_config(vga_config &config, std::string &error);

// Runs a console request with effective user id 0 when the saved set-user-ID
// allows it, and gives the id back; a failed give-back ends the program.
int ioctl_as_root(int fd, unsigned long request, unsigned long arg);
// The same request on a new descriptor of path, opened (and closed) as root
// in the same way. Async-signal-safe, like ioctl_as_root.
int reopened_ioctl_as_root(const char *path, unsigned long request, unsigned long arg);
// open(2) as root in the same way; async-signal-safe.
int open_as_root(const char *path, int flags);

// --- The Linux console side (console.cc).

// Opens and maps /dev/fb0; false with a message in error.
bool fb_open(std::string &error);
// Draws a page of palette indices on the framebuffer, scaled.
void fb_show(const unsigned char *page, int width, int height, const int *palette);
// The display's refresh in Hz, 0 when it tells none.
int fb_refresh_hz();
// Waits for the vertical blank when the framebuffer can; false when it cannot.
bool fb_wait_vsync();

// Console control of standard error's virtual console and of standard input;
// all of it is a no-op where standard error is not a virtual console or
// standard input is not a terminal.
void console_enter_graphics();
void console_leave_graphics();
// Turns off the signal characters of standard input, then locks console
// switching and puts the console in graphics mode: 0, or -1 with errno after
// giving back whatever was taken. Without a virtual console on standard error
// only the terminal changes.
int console_lock();
// Gives back text mode, console switching and the terminal settings as they
// were found; safe in a signal handler, and safe to call more than once.
void console_restore();
// The same after the unlock, with the console's text of before the lock.
void console_unlock();
// Restores the console on every way out: at exit, on faults, and on every
// catchable signal that would end the program and that it does not handle or
// ignore already.
void console_install_restore();
// While locked, a console hung up by the end of its session is opened anew
// (see vga_recover_hung_up_console).
bool console_recover_after_hangup();
// Ends what is left of the console's session, then gives the console back
// without the user's screen (see vga_end_session_and_release).
void console_end_session_and_give_back();

// --- The console's session (console_session.cc).

// Ends the processes of `session` whose controlling terminal is `console`,
// the caller excepted: SIGTERM, up to 2 s, then SIGKILL until none is left;
// as root while the saved user id allows. Async-signal-safe.
void end_console_session(dev_t console, pid_t session);

// --- The console's text while locked (console_screen.cc); async-signal-safe
// but for screen_keep.

// Opens console N's screen memory as root, keeps its text and clears it
// (without the device, N's screen is cleared through standard error and
// cannot be brought back).
void screen_keep(unsigned console);
// Blank cells and the cursor at the top left.
void screen_clear();
// Writes the kept text back (when the console still has the same size).
void screen_bring_back();
// Drops the kept text without writing it back.
void screen_forget();

// --- Signals through the kernel's own calls (raw_signals.cc).

// Installs handler for signals 32 and 33, which the C library will not let
// sigaction handle; all signals blocked while it runs.
void handle_reserved_signals(void (*handler)(int, siginfo_t *, void *));
// Ends the program by signo's default action, from its handler (any signal,
// 32 and 33 included).
[[noreturn]] void end_by_default_action(int signo);
