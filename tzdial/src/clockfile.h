// The hardware-clock settings file: read before the screen opens, rewritten
// after the time-zone screen has been accepted.
#pragma once

#include <cstdio>
#include <string>

#include "replacefile.h"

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

// The two lines the file is replaced with.
std::string clockFileContent(const ClockFlags *flags);

// Where the clock file's content goes (see fileToWrite).
std::string clockFileToWrite();

// Prints the message for a failed replacement of the clock file and ends the
// program with status 2.
[[noreturn]] void failClockFileWrite(ReplaceOutcome outcome);
