// Internals shared by the files of the graphics layer.
#pragma once

#include "vga/fbscale.h"
#include "vga/vga.h"

#include <string>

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
// Restores the console on every way out: at exit, on faults, and on every
// catchable signal that would end the program and that it does not handle or
// ignore already.
void console_install_restore();
