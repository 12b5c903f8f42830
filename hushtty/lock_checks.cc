/*
 * Before the console is locked, this file checks that standard input and output are the same
 * character device as standard error and that the process is the console's foreground job. It also
 * raises the CPU time, file size and open file limits where they are too low. Any failure prints a
 * reason and exits with VGA_INIT_FAILED. cancel_inherited_timers is separate and only clears the
 * three interval timers.
 */
#include "lock_checks.h"

#include "vga/root_for_a_moment.h"
#include "vga/vga.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

[[noreturn]] void cannot_lock(const std::string &reason)
{
    std::fprintf(stderr, "hushtty: cannot lock the console: %s\n", reason.c_str());
    std::exit(VGA_INIT_FAILED);
}

// A failed fstat counts as a different device, so an fd that is closed or not a character device
// never matches.
bool same_device(int fd, const struct stat &console)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == console.st_rdev;
}

void check_console_is_ours()
{
    if (vga_skip_console_check())
        return;
    struct stat console;
    if (fstat(STDERR_FILENO, &console) != 0)
        cannot_lock(std::strerror(errno));
    if (!same_device(STDIN_FILENO, console))
        cannot_lock("standard input is not the console");
    if (!same_device(STDOUT_FILENO, console))
        cannot_lock("standard output is not the console");
    // tcgetpgrp returns -1 on error, which never equals a process group, so that case also refuses
    // the lock.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp())
        cannot_lock("not the console's foreground job");
}

struct needed_limit {
    int resource;
    rlim_t least;  // RLIM_INFINITY is the largest value
    const char *name;
};

// CPU time: SIGXCPU, then SIGKILL, would end the lock. File size: a PAM
// module's log or tally file. Open files: PAM, the console opened anew after
// a hang-up, the console's screen memory, /proc.
constexpr needed_limit needed_limits[] = {
    {RLIMIT_CPU, RLIM_INFINITY, "CPU time"},
    {RLIMIT_FSIZE, RLIM_INFINITY, "file size"},
    {RLIMIT_NOFILE, 64, "open files"},
};

bool lift(const needed_limit &limit)
{
    rlimit current{};
    if (getrlimit(limit.resource, &current) != 0)
        return false;
    if (current.rlim_cur >= limit.least)
        return true;
    // The soft limit goes up to the needed value, and the hard limit only when it is lower. For
    // example, open files soft 32 and hard 4096 becomes {64, 4096}, while CPU soft 60 and hard 60
    // becomes {infinity, infinity}.
    const rlimit wanted{limit.least, current.rlim_max >= limit.least ? current.rlim_max : limit.least};
    // The guard object stays alive until setrlimit has returned, since raising a hard limit can
    // need privilege.
    root_for_a_moment root;
    return setrlimit(limit.resource, &wanted) == 0;
}

}  // namespace

void cancel_inherited_timers()
{
    const itimerval none{};
    for (auto which : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF})
        setitimer(which, &none, nullptr);
}

void check_lock_possible()
{
    check_console_is_ours();
    // The limits are lifted in table order, and the first one that cannot be lifted ends the
    // program, reporting errno from the call that failed.
    for (const needed_limit &limit : needed_limits)
        if (!lift(limit))
            cannot_lock(std::string("cannot lift the limit of ") + limit.name + ": " +
                        std::strerror(errno));
}
