// Where the program's message catalogues are.
#pragma once

#include <string>

// <prefix>/share/locale for a program installed as <prefix>/sbin/tzdial,
// found from the program's own file so that any install prefix works (and
// the build tree, which keeps the same layout); the configured folder when
// the program's file cannot be named.
std::string catalogueFolder();
