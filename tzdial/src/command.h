// Runs an outside program with a fixed argument list and waits for it.
#pragma once

// argv ends with a null pointer; outFd, when not -1, becomes the program's
// standard output. The program's own complaints are dropped: the caller
// reports the failure in its own words. Returns the exit status, or -1 when the program could not
// be started or did not end normally.
int runProgram(const char *const argv[], int outFd = -1);

// Runs a fixed command text through /bin/sh; same result as runProgram.
int runShell(const char *command);
