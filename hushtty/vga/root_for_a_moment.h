// Effective user id 0 for the life of the object when the saved set-user-ID
// allows it. A set-user-ID locker runs as its user and takes root back only
// for what needs it: the console requests (CAP_SYS_TTY_CONFIG), the
// console's screen memory, the limits it lifts, signals to the console's
// processes. Async-signal-safe.
#pragma once

#include <cerrno>
#include <unistd.h>

class root_for_a_moment {
public:
    root_for_a_moment() : effective_(geteuid()), raised_(effective_ != 0 && seteuid(0) == 0) {}
    ~root_for_a_moment()
    {
        const int saved_errno = errno;
        // Staying root by mistake is worse than ending here.
        if (raised_ && seteuid(effective_) != 0)
            _exit(255);
        errno = saved_errno;
    }
    root_for_a_moment(const root_for_a_moment &) = delete;
    root_for_a_moment &operator=(const root_for_a_moment &) = delete;

private:
    uid_t effective_;
    bool raised_;
};
