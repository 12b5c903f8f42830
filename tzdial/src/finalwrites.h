// What an accepted run writes, as one set: the /etc/localtime link, the
// zone's name where the system keeps it, the clock file, the clock's mode
// in the adjtime file, the network file and the resync script.
#pragma once

#include "clockfile.h"

// Checks that everything can be written, makes every new file beside the
// one it replaces, and only then puts them in place, one rename each, with
// the ending signals held. Returns when all is written; otherwise prints
// the message of the file that failed and ends the program with status 2,
// with no new file left behind and, unless a rename itself failed,
// nothing changed.
void writeAcceptedSettings(const char *zone, const ClockFlags *flags);
