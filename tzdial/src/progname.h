// The name the program was started under; every message on standard error
// begins with it.
#pragma once

extern const char *progName;
