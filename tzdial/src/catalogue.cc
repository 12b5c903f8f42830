/*
 * Names the catalogue folder from the running program's own file, read through /proc/self/exe,
 * joined with the build's relative path and normalised.
 */
#include "catalogue.h"

#include <climits>
#include <filesystem>
#include <unistd.h>

#ifndef TZDIAL_CATALOGUE_FROM_PROGRAM
#error "the build sets TZDIAL_CATALOGUE_FROM_PROGRAM, the catalogue folder seen from the program's folder"
#endif
#ifndef TZDIAL_CATALOGUE_FALLBACK
#error "the build sets TZDIAL_CATALOGUE_FALLBACK, the configured catalogue folder"
#endif

std::string catalogueFolder()
{
    char self[PATH_MAX];
    // One byte is kept back, since readlink does not end the name with a null.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return TZDIAL_CATALOGUE_FALLBACK;
    self[len] = '\0';
    std::filesystem::path program(self);
    return (program.parent_path() / TZDIAL_CATALOGUE_FROM_PROGRAM).lexically_normal().string();
}
