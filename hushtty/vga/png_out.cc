/*
 * Encodes an 8-bit RGB buffer as a PNG through libpng. The writing goes through write_output_file,
 * so path receives the file only when every row was written.
 */
#include "vga/png_out.h"

#include "vga/output_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

bool write_rows(FILE *file, const uint8_t *rgb, int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports errors by longjmp; nothing with a destructor lives in here.
    if (setjmp(png_jmpbuf(png))) {
        // Any libpng error after setjmp returns here. Both structures are freed, and returning
        // false makes write_output_file discard its temporary file.
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // This sets 8 bits per channel, RGB with no alpha and no interlacing. Each row is then width*3
    // bytes, read from rgb top line first.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_rgb_png(const char *path, const uint8_t *rgb, int width, int height)
{
    return write_output_file(path, [rgb, width, height](FILE *file) {
        return write_rows(file, rgb, width, height);
    });
}
