// Finding a zone in the list by a part of its name.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The position of the first name after `current`, wrapping round to
// `current` itself last, that holds text regardless of case; -1 when no
// name holds it.
int nextMatchingZone(const std::vector<const char *> &names, size_t current, std::string_view text);
