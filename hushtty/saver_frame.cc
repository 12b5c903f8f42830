#include "saver.h"

#include "prompt.h"
#include "vga/vga.h"

#include <cmath>
#include <numbers>

void poll_unlock_key()
{
    // A lone byte followed by -1 is no key press: both are dropped.
    if (vga_getkey() != 0 && vga_getkey() != -1)
        unlock_prompt();
}

void flip_page(page_state &page, const page_positions &pos, int count)
{
    page.page_index = 1 - page.page_index;
    page.page_line = PAGE_LINES - page.page_line;
    vga_setdisplaystart((PAGE_LINES - page.page_line) * 320);
    vga_waitretrace();

    // Only the pixels placed on this page two frames ago are blackened.
    vga_setcolor(0);
    const int *xs = pos.x[page.page_index];
    const int *ys = pos.y[page.page_index];
    for (int i = 0; i < count; ++i)
        if (xs[i] >= 0 && xs[i] <= 319 && ys[i] >= page.page_line &&
            ys[i] < page.page_line + PAGE_LINES)
            vga_drawpixel(xs[i], ys[i]);
}

void build_sine_table(int *table, int n)
{
    for (int i = 0; i < n; ++i)
        table[i] = static_cast<int>(std::sin(2.0 * std::numbers::pi * i / n) * 1024);
}

rotation rotation_matrix(const int *table, int n, int a, int b, int c)
{
    const int sa = sine_of(table, n, a), ca = cosine_of(table, n, a);
    const int sb = sine_of(table, n, b), cb = cosine_of(table, n, b);
    const int sc = sine_of(table, n, c), cc = cosine_of(table, n, c);
    // Three-factor products stay below 2^30 and are shifted once, by 20.
    return {
        (ca * cb) >> 10,
        ((ca * sb * sc) >> 20) - ((sa * cc) >> 10),
        ((ca * sb * cc) >> 20) + ((sa * sc) >> 10),
        (sa * cb) >> 10,
        ((sa * sb * sc) >> 20) + ((ca * cc) >> 10),
        ((sa * sb * cc) >> 20) - ((ca * sc) >> 10),
        -sb,
        (cb * sc) >> 10,
        (cb * cc) >> 10,
    };
}
