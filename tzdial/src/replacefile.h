// Files replaced in one step: the new content is made complete under a
// temporary name in the same folder and then renamed over the old entry, so
// the old one stays whole until the new one takes its place.
#pragma once

#include <string>
#include <string_view>

// What stopped a replacement; errno holds the system's reason.
enum ReplaceOutcome {
    REPLACED,
    REPLACE_MAKE_FAILED,   // the new entry could not be made or put in place
    REPLACE_WRITE_FAILED,  // its content could not be written or flushed to disk
};

// path becomes a symbolic link to target.
ReplaceOutcome replaceWithSymlink(const char *target, const char *path);

// path becomes a regular file holding content, with the old file's mode and
// owner (0666 less the creation mask for a new file).
ReplaceOutcome replaceWithContent(const char *path, std::string_view content);

// The folder part of path ("." for a bare name).
std::string folderOf(const std::string &path);
