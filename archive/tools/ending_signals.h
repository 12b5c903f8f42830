// Handlers for the signals that end a tool, so that it removes what it
// leaves half-made first and then ends as the signal would have ended it.
#ifndef VEK_TOOLS_ENDING_SIGNALS_H
#define VEK_TOOLS_ENDING_SIGNALS_H

#include <span>

namespace vekpack {

// Installs handler for each of signals but those ignored when the program
// started: a hang-up ignored by nohup stays ignored.
void catch_unless_ignored(std::span<const int> signals, void (*handler)(int));

// For such a handler, once it has cleaned up: ends the process by sig, as
// it would have ended without the handler.
void die_by(int sig);

}  // namespace vekpack

#endif
