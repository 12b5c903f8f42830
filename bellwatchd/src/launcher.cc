#include "launcher.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "handlers.h"
#include "logger.h"
#include "modem.h"
#include "null_streams.h"
#include "option_text.h"
#include "settings.h"

namespace {

// The child was forked inside a handler: it must neither run the daemon's
// handlers nor keep their signals blocked in the command.
void restore_signals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signo = 1; signo < NSIG; signo++) {
        if (sigismember(&blocked_sigs, signo) == 1)
            sigaction(signo, &action, nullptr);
    }
    sigprocmask(SIG_UNBLOCK, &blocked_sigs, nullptr);
}

// Set-user and set-group privileges end here, all three ids of each, or the
// command does not run at all.
bool drop_privileges()
{
    gid_t gid = getgid();
    uid_t uid = getuid();
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return false;
    return getegid() == gid && geteuid() == uid;
}

[[noreturn]] void child_failed(const char *command, int terminal)
{
    int error = errno;
    // In the foreground the failure goes to the daemon's terminal, not to /dev/null.
    if (terminal >= 0)
        dup2(terminal, 2);
    errno = error;
    log_line(LOG_ERR, 1, "error running: /bin/sh -c %s (%%m)", command);
    _exit(1);
}

[[noreturn]] void run_in_child(const char *command)
{
    restore_signals();
    setsid();
    int terminal = debug != 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    null_standard_streams(modem_fd);
    if (!drop_privileges())
        child_failed(command, terminal);
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    child_failed(command, terminal);
}

}  // namespace

void spawn_sh(const char *command)
{
    pid_t pid = fork();
    if (pid < 0) {
        log_line(LOG_ERR, 1, "error forking for %s (%%m)", command);
        return;
    }
    if (pid == 0)
        run_in_child(command);
}

void launch_cmd(const char *command)
{
    log_line(LOG_INFO, 1, "launching: %s", command);
    spawn_sh(command);
}

void run_per_ring()
{
    if (rngcmd == nullptr || only_blanks(rngcmd))
        return;
    log_line(LOG_INFO, 10, "running (per ring): %s", rngcmd);
    spawn_sh(rngcmd);
}
