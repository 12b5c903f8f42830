// How the daemon reads the text of its settings, shared with the pattern
// simulator so that both read a configuration the same way.
#pragma once

#include <sys/time.h>

#include <cctype>
#include <climits>
#include <cstdlib>

// Decimal the way strtol reads it, clamped to the range of an int.
inline int read_setting_int(const char *text)
{
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// A command made only of white space runs nothing.
inline bool only_blanks(const char *text)
{
    for (; *text != '\0'; text++) {
        if (!isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

// The debouncer's measure of the time between two ring-indicator events.
inline long msec_between(const struct timeval &last, const struct timeval &now)
{
    return (now.tv_sec - last.tv_sec) * 1000L + (now.tv_usec - last.tv_usec) / 1000L;
}
