/*
 * catch_unless_ignored reads each signal's disposition before replacing it; die_by undoes the
 * handler and raises the signal again.
 */
#include "ending_signals.h"

#include <csignal>

namespace vekpack {

void catch_unless_ignored(std::span<const int> signals, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

void die_by(int sig)
{
    // Otherwise raise would run the handler again instead of ending the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace vekpack
