// Writing an output file so that no one else's file is ever written through
// it: a root run writes into folders other users may write to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Creates a temporary file beside path under a name of its own, made
// exclusively as mkstemp makes it (never through an existing name or link;
// a name already taken is passed over), lets write fill it, and renames it
// into place only when everything was written. False with errno on failure;
// no temporary file is left behind.
bool write_output_file(const char *path, const std::function<bool(FILE *)> &write);

// size bytes of data as the whole file path, in the same way.
bool write_output_bytes(const char *path, const void *data, size_t size);
