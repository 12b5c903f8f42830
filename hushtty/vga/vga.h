// The console graphics layer of hushtty.
//
// A small 256-colour graphics library with the calls the savers and the
// session make: video modes, a palette of 6-bit components, pixel drawing,
// a display start that selects the shown page, the vertical-retrace wait,
// direct frame-buffer access, keyboard polling and the console-switch lock.
//
// Two back ends draw the same indexed video memory:
//  - console: the virtual console of standard error goes to graphics mode and
//    the shown page is scaled onto the kernel framebuffer (/dev/fb0);
//  - headless: no display at all, for tests, the showcase and the benchmark
//    (see "Test and headless interface" in hushtty/README.md).
#pragma once

#include <cstddef>
#include <cstdint>

// Video modes.
inline constexpr int TEXT = 0;
inline constexpr int G320x200x256 = 5;
inline constexpr int G320x240x256 = 6;

// Geometry of the two graphics modes.
inline constexpr int VGA_WIDTH = 320;
inline constexpr int VGA_LINES_200 = 200;
inline constexpr int VGA_LINES_240 = 240;
// Video memory of G320x240x256: two pages of 240 lines.
inline constexpr int VGA_MEMORY_LINES = 480;
inline constexpr int VGA_MEMORY_SIZE = VGA_WIDTH * VGA_MEMORY_LINES;  // 153600
inline constexpr int VGA_COLORS = 256;

// Exit status of the program when vga_init fails (no framebuffer, no console).
inline constexpr int VGA_INIT_FAILED = 3;

// Initialises the layer once: picks the back end and, for the console, opens
// and maps the framebuffer. On failure it prints a message on standard error
// and ends the program with VGA_INIT_FAILED. Returns 0. A second call does
// nothing.
int vga_init();

// Sets a video mode: TEXT gives the console back to text mode and restores
// standard input; a graphics mode clears video memory, resets the display start
// to 0, loads the default palette, puts the console in graphics mode and makes
// standard input non-canonical without echo. Returns 0, or -1 for an unknown
// mode (nothing changes then).
int vga_setmode(int mode);
int vga_getcurrentmode();

// Palette: 256 entries of red, green, blue, each 0..63 (higher bits ignored).
int vga_setpalette(int index, int red, int green, int blue);
// pal holds num triples (red, green, blue) for entries start .. start+num-1.
int vga_setpalvec(int start, int num, const int *pal);
int vga_getpalvec(int start, int num, int *pal);

// Pixel drawing in the current graphics mode: y runs over all video memory
// lines (0..479 in G320x240x256). Pixels outside are ignored.
int vga_setcolor(int color);
int vga_drawpixel(int x, int y);

// Byte address in video memory of the first shown pixel (line * 320).
int vga_setdisplaystart(int address);

// Waits for the next vertical retrace: paces frames at the display's refresh
// (70 Hz when the display tells none). This is also the point where the console
// back end shows the frame and where the test hooks act.
void vga_waitretrace();

// The linear frame buffer of the current mode (64000 bytes in G320x200x256;
// the start of video memory in G320x240x256).
unsigned char *vga_getgraphmem();

// Reserves video memory for the program's own use: 0 when size bytes fit the
// current mode's video memory, non-zero when refused.
int vga_claimvideomemory(int size);

// Non-blocking read of one byte of standard input: the byte as a signed char
// (so 0xff gives -1), 0 when none waits (also when the console was hung up
// and has just been opened anew, see vga_recover_hung_up_console).
int vga_getkey();

// Locks the console until the program ends (given back on every way out): no
// other virtual console can be reached, the console is in graphics mode, and
// no key typed at standard input raises a signal, in any mode. Returns 0, or
// -1 with errno when the console refused a request; whatever was taken is
// given back then. Where standard error is no virtual console (headless,
// without the console check) only the terminal changes.
int vga_lockvc();

// The unlock: gives back text mode, console switching and the terminal
// settings at once, and the text the console showed before the lock (every
// other way out leaves the screen as cleared for the lock, with what the
// locker wrote on it since); async-signal-safe.
void vga_release_console();

// For a lock that cannot be kept: ends every process of the locker's session
// that still has the locked console as its controlling terminal (SIGTERM, up
// to 2 s, then SIGKILL until none is left; as root while the saved user id is
// root), then gives the console back without the user's text. Only a session
// that is gone can no longer be found at the console. Async-signal-safe; with
// no console locked it only gives back what was taken.
void vga_end_session_and_release();

// While locked: when the console has been hung up (the end of its session
// hangs up every descriptor on it: input ends, output fails), opens it anew
// as root on standard input, output and error, sets the lock's terminal modes
// again and returns true, so that the key still reaches the locker. When it
// cannot be opened, ends the lock by vga_end_session_and_release and the
// program with VGA_INIT_FAILED. False when nothing was hung up.
bool vga_recover_hung_up_console();

// ---------------------------------------------------------------------------
// Beyond the console calls: what tests, the showcase and the benchmark use.

enum class vga_backend { console, headless };

// Which back end vga_init chose.
vga_backend vga_current_backend();

// True when the headless settings ask the session to skip its console check.
bool vga_skip_console_check();

// Called at every vga_waitretrace with the frame number (1 for the first call),
// before the layer's own stop/freeze handling and before the wait. A test may
// end the process or longjmp out of it. nullptr removes the hook.
using vga_frame_hook = void (*)(int frame);
void vga_set_frame_hook(vga_frame_hook hook);

// Number of vga_waitretrace calls so far.
int vga_frame_count();

// Video memory as the layer holds it (VGA_MEMORY_SIZE bytes).
const unsigned char *vga_videomemory();
// The current display start address, and the shown page's size in pixels
// (320x240 or 320x200; 0x0 in TEXT).
int vga_getdisplaystart();
int vga_page_width();
int vga_page_height();
// Copies the shown page (width*height palette indices, top line first) into
// out; lines past the end of video memory read as 0.
void vga_copy_shown_page(unsigned char *out);

// For tests only: puts the layer back to its state before vga_init (mode TEXT,
// video memory, palette, frame count and hook cleared). The next vga_init then
// defaults to the headless back end without retrace pacing and reads the
// settings of the environment whatever the process's ids are.
void vga_reset_for_tests();
