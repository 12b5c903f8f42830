// The check made before an accepted run changes anything: every file and
// folder it is going to write must be writable, so that a run either
// changes everything it set out to change or nothing.
#pragma once

// period: the resync period word whose cron folder gets the script, or null.
// True when all can be written; else false after printing
// "<program>: cannot write <path>: <reason>".
bool finalWritesPossible(const char *period);
