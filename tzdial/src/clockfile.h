// The hardware-clock settings file: read before the screen opens, rewritten
// after the time-zone screen has been accepted.
#pragma once

#include <cstdio>
#include <string>

inline constexpr const char *CLOCK_FILE = "/etc/sysconfig/clock";

struct ClockFlags {
    int utc;  // the hardware clock keeps GMT
    int arc;  // clock mode "ARC"; no control shows it
};

// Fills flags from the file; 0 when usable (also when the file is missing),
// 1 when reading must stop (the cause has been printed).
int readConfigFile(ClockFlags *flags);

// The same from an open stream; the messages still name the clock file.
int readClockSettings(FILE *file, ClockFlags *flags);

// Strips the double quotes around the value [*start, *end] of line number
// line; 0 when the value is usable, 1 (message printed) on unbalanced quotes.
int removeQuotes(char **start, char **end, int line);

// Replaces the file with the two lines UTC= and ARC=; ends the program with
// status 2 on any failure, the old file left as it was.
void writeClockFile(const ClockFlags *flags);

// Where the clock file's content goes: the file a symbolic link leads to
// when that is a regular file, so a linked file is updated where it lives,
// else the clock file's own name.
std::string clockFileToWrite();
