// Clearing secrets in a way the compiler cannot drop as a dead store.
#pragma once

#include <cstring>
#include <string.h>

inline void wipe(char *text) { explicit_bzero(text, std::strlen(text)); }
