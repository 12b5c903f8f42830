/*
 * Defines progName, a fallback until main stores argv[0] in it.
 */
#include "progname.h"

const char *progName = "tzdial";
