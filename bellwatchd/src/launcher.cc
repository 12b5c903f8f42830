#include "launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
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

int running_commands = 0;

namespace {

// A command starts as if from a fresh login: the daemon's handlers, the
// signals it was started with ignored (a shell's SIGPIPE, say) and every
// blocked signal are gone. Handlers first: the child was forked inside a
// handler, with the daemon's signals blocked.
void reset_signals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // SIGKILL, SIGSTOP and the C library's own signals refuse; they need nothing.
    for (int signo = 1; signo < NSIG; signo++)
        sigaction(signo, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Nothing above the standard streams reaches the command: not what the
// daemon was started with, not the log socket, not a modem opened a moment
// ago. They are marked to close at exec rather than closed, so that a failed
// exec can still be reported through them.
bool nothing_inherited() { return close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0; }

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
    reset_signals();
    setsid();
    int terminal = debug != 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    null_standard_streams(modem_fd);
    if (!nothing_inherited() || !drop_privileges())
        child_failed(command, terminal);
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    child_failed(command, terminal);
}

// A burst of rings (a faulty line, a storm of SIGUSR1) must not start more
// commands than the limit at once.
bool at_command_limit() { return running_commands >= max_commands; }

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
    running_commands++;
}

void command_ended()
{
    if (running_commands > 0)
        running_commands--;
}

void launch_cmd(int seq, const char *command)
{
    if (at_command_limit()) {
        log_line(LOG_WARNING, 1, "too many commands running (%d): not launching seq %d: %s", running_commands, seq,
                 command);
        return;
    }
    log_line(LOG_INFO, 1, "launching: %s", command);
    spawn_sh(command);
}

void run_per_ring()
{
    if (rngcmd == nullptr || only_blanks(rngcmd))
        return;
    if (at_command_limit()) {
        log_line(LOG_WARNING, 1, "too many commands running (%d): not running (per ring): %s", running_commands,
                 rngcmd);
        return;
    }
    log_line(LOG_INFO, 10, "running (per ring): %s", rngcmd);
    spawn_sh(rngcmd);
}
