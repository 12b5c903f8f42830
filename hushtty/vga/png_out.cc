#include "vga/png_out.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct file_closer {
    FILE *file;
    ~file_closer()
    {
        if (file)
            std::fclose(file);
    }
};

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
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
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
    const std::string temp = std::string(path) + ".part";
    bool ok;
    {
        file_closer out{std::fopen(temp.c_str(), "wb")};
        if (!out.file)
            return false;
        ok = write_rows(out.file, rgb, width, height) && std::fflush(out.file) == 0;
        ok = std::fclose(out.file) == 0 && ok;
        out.file = nullptr;
    }
    if (ok && std::rename(temp.c_str(), path) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}
