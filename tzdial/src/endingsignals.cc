#include "endingsignals.h"

#include <cstring>

#include "terminalrestore.h"

namespace {

constexpr int OTHER_ENDING_SIGNALS[] = {SIGINT, SIGHUP, SIGQUIT};

void endBySignal(int signal)
{
    restoreTerminalFromSignal();
    // The signal is blocked while its handler runs, so the raised one takes
    // effect, with its default action, as the handler returns.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    for (int signal : OTHER_ENDING_SIGNALS)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void installEndingSignalHandlers(void (*sigtermHandler)(int))
{
    signal(SIGTERM, sigtermHandler);
    for (int number : OTHER_ENDING_SIGNALS) {
        struct sigaction action;
        // An ignored signal was meant to be ignored (nohup, a background job).
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        memset(&action, 0, sizeof action);
        action.sa_handler = endBySignal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

EndingSignalsHeld::EndingSignalsHeld()
{
    sigset_t set = endingSignals();
    sigprocmask(SIG_BLOCK, &set, &previous);
}

EndingSignalsHeld::~EndingSignalsHeld()
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}
