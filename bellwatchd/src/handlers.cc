#include "handlers.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher.h"
#include "logger.h"
#include "modem.h"
#include "ringsm.h"
#include "settings.h"

sigset_t blocked_sigs;
int ring_no = 1;

namespace {

constexpr int handled_signals[] = {SIGALRM, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1};

// The main loop tests errno right after the wait that a handler interrupts.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

private:
    int saved_;
};

bool install(int signo, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = blocked_sigs;
    action.sa_flags = 0;  // the wait on the modem must end on every handled signal
    return sigaction(signo, &action, nullptr) == 0;
}

// An expiry that fell due while a handler ran is still pending once the timer
// has been set anew; it belongs to the old setting and must not act on the new one.
void discard_pending_alarm()
{
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGALRM) != 1)
        return;
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    struct timespec no_wait = {0, 0};
    sigtimedwait(&alarm_only, nullptr, &no_wait);
}

}  // namespace

void fill_blocked_sigs()
{
    sigemptyset(&blocked_sigs);
    for (int signo : handled_signals)
        sigaddset(&blocked_sigs, signo);
}

void setup_signals()
{
    fill_blocked_sigs();
    if (!install(SIGALRM, alarm_handler) || !install(SIGCHLD, child_handler) || !install(SIGUSR1, ring_handler) ||
        !install(SIGHUP, hup_handler) || !install(SIGINT, exit_handler) || !install(SIGTERM, exit_handler) ||
        !install(SIGQUIT, exit_handler)) {
        log_line(LOG_ERR, 1, "error setting signal (%%m)");
        do_exit(1);
    }
}

// A service manager or a shell may start the daemon with some of these
// signals blocked; the main loop must wait with none of them held back.
void unblock_handled_signals() { sigprocmask(SIG_UNBLOCK, &blocked_sigs, nullptr); }

void do_exit(int code)
{
    log_line(LOG_INFO, 1, "Exit");
    closelog();
    exit(code);
}

void arm_alarm(unsigned seconds)
{
    ErrnoKeeper keep;
    alarm(seconds);
    discard_pending_alarm();
}

void alarm_handler(int)
{
    ErrnoKeeper keep;
    ringsm_process_timeout();
}

// The commands are the daemon's only children.
void child_handler(int)
{
    ErrnoKeeper keep;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        command_ended();
        if (WIFEXITED(status))
            log_line(LOG_DEBUG, 10, "command %d exited with status %d", static_cast<int>(pid), WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            log_line(LOG_DEBUG, 10, "command %d killed by signal %d", static_cast<int>(pid), WTERMSIG(status));
    }
}

void ring_handler(int)
{
    ErrnoKeeper keep;
    if (rngcmd != nullptr)
        run_per_ring();
    int ring = ring_no++;
    log_line(LOG_DEBUG, 10, "RING #%d", ring);
    if (ringsm_new_ring() == 0)
        log_line(LOG_DEBUG, 100, "ignored ring #%d", ring);
}

void hup_handler(int)
{
    ErrnoKeeper keep;
    if (!cfg_loaded)
        return;
    log_line(LOG_INFO, 1, "HUP received: resetting");
    ringsm_reset(0);
    int result = ringsm_reload_config(cfgfile, handle_option);
    if (result < 0)
        log_line(LOG_ERR, 0, "error in config file, line %d - ignoring the next lines", -result);
    else if (result == RINGSM_CANNOT_OPEN)
        log_line(LOG_ERR, 0, "cannot open config file %s", cfgfile);
    else if (result == RINGSM_NO_MEMORY)
        log_line(LOG_ERR, 0, "no memory for the patterns of %s", cfgfile);
    // One typo on a live system must not silence every pattern.
    if (result != 0)
        log_line(LOG_ERR, 0, "reload of %s failed, keeping the previous patterns", cfgfile);
    if (modem_fd >= 0) {
        close(modem_fd);
        modem_fd = -1;
        modem_fd = open_modem(modem_dev, 1, echo_off);
    }
    ringsm_reset(1);
}

void exit_handler(int)
{
    ringsm_reset(0);
    do_exit(0);
}
