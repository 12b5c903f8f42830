// Writing 8-bit RGB pictures as PNG files.
#pragma once

#include <cstdint>

// rgb holds width*height pixels of 3 bytes, top line first. Returns false and
// leaves no half-written file behind on failure.
bool write_rgb_png(const char *path, const uint8_t *rgb, int width, int height);
