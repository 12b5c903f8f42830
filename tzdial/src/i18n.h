// Screen texts go through the "tzdial" message catalogue; messages on
// standard error stay untranslated.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
// Marks a text for the template where it is translated later, at run time.
#define N_(text) (text)
