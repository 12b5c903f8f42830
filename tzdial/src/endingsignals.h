// The signals that end the program, and holding them while the accepted
// settings are written, so that the files are either all old or all new.
#pragma once

#include <csignal>

// SIGTERM gets sigtermHandler. SIGINT, SIGHUP and SIGQUIT, unless the
// program was started with them ignored, give the terminal back and then
// end the program as they would have without a handler.
void installEndingSignalHandlers(void (*sigtermHandler)(int));

// While one of these lives, the ending signals wait; one that came
// meanwhile takes effect when it is released.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t previous;
};
