#include "modem.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "handlers.h"
#include "logger.h"
#include "option_text.h"
#include "settings.h"

int modem_fd = -1;
unsigned modem_openings = 0;

namespace {

struct timeval last_ri;

constexpr time_t REOPEN_PAUSE_SECONDS = 3;

// A signal cuts nanosleep short; the pause still lasts its full time.
void reopen_pause()
{
    struct timespec left = {REOPEN_PAUSE_SECONDS, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void disable_echo(int fd)
{
    if (debug != 0)
        log_line(LOG_STDERR, 0, "disabling echo on modem device");
    struct termios settings = {};
    ioctl(fd, TCGETS, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ioctl(fd, TCSETS, &settings);
}

// The reload handler also replaces modem_fd; with the signals blocked while
// the old descriptor goes, neither side closes what the other just opened.
void reopen_modem()
{
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked_sigs, &previous);
    if (modem_fd >= 0)
        close(modem_fd);
    modem_fd = -1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    modem_fd = open_modem(modem_dev, 1, echo_off);
}

}  // namespace

int open_modem(const char *dev_name, int reopen, int echo_off_flag)
{
    // Close-on-exec from the start: a command forked by a handler that runs
    // between this open and the store of its result must not get the modem.
    int fd = open(dev_name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (!reopen) {
            log_line(LOG_STDERR, 0, "error opening modem device");
            log_line(LOG_STDERR, 0, "%%m");
            exit(1);
        }
        log_line(LOG_ERR, 1, "error reopening %s (%%m)", dev_name);
        reopen_pause();
        return -1;
    }
    modem_openings++;
    if (echo_off_flag != 0)
        disable_echo(fd);
    return fd;
}

int ring_too_near_at(struct timeval *last, const struct timeval &now)
{
    long ms = msec_between(*last, now);
    *last = now;
    if (ms <= ignore_msec) {
        log_line(LOG_DEBUG, 10, "RI near (%ld msec) - dumped", ms);
        return 1;
    }
    return 0;
}

int ring_too_near(struct timeval *last)
{
    if (ignore_msec <= 0)
        return 0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    return ring_too_near_at(last, now);
}

namespace {

void take_ring_event()
{
    if (!ring_too_near(&last_ri))
        raise(SIGUSR1);
}

// The driver's wait reports only the rings counted after it began. Rings
// counted while the daemon was elsewhere (in a handler, or woken by a signal
// at the moment a ring ended) are found by comparing the driver's ring
// counter with the last one seen.
struct RingCounter {
    unsigned opened = 0;  // which opening of the device `seen` belongs to
    bool known = false;
    int seen = 0;
};

bool read_ring_counter(int fd, int *count)
{
    struct serial_icounter_struct counters = {};
    if (fd < 0 || ioctl(fd, TIOCGICOUNT, &counters) != 0)
        return false;
    *count = counters.rng;
    return true;
}

// True when the counter moved since it was last seen on this opening of the device.
bool rings_counted_meanwhile(RingCounter &counter, int fd)
{
    int now = 0;
    bool readable = read_ring_counter(fd, &now);
    bool moved = readable && counter.known && counter.opened == modem_openings && now != counter.seen;
    counter.known = readable;
    counter.opened = modem_openings;
    counter.seen = now;
    return moved;
}

bool handled_signal_pending()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int signo = 1; signo < NSIG; signo++) {
        if (sigismember(&blocked_sigs, signo) == 1 && sigismember(&pending, signo) == 1)
            return true;
    }
    return false;
}

}  // namespace

void watch_modem()
{
    RingCounter counter;
    // A wait failed on an open device and none has succeeded since.
    bool failed_before = false;
    gettimeofday(&last_ri, nullptr);
    for (;;) {
        // The counter is read with the signals held back, and only once no
        // handler is due, so that no handler runs between reading it and
        // entering the wait.
        // Unblocking, not restoring the mask found on entry, is what delivers
        // a pending handled signal: the check can never see the same one twice.
        sigprocmask(SIG_BLOCK, &blocked_sigs, nullptr);
        if (handled_signal_pending()) {
            sigprocmask(SIG_UNBLOCK, &blocked_sigs, nullptr);
            continue;
        }
        int fd = modem_fd;
        bool moved = rings_counted_meanwhile(counter, fd);
        sigprocmask(SIG_UNBLOCK, &blocked_sigs, nullptr);
        if (moved) {
            take_ring_event();
            continue;
        }
        if (ioctl(fd, TIOCMIWAIT, TIOCM_RNG) == 0) {
            failed_before = false;
            rings_counted_meanwhile(counter, fd);
            take_ring_event();
            continue;
        }
        if (errno == EINTR) {
            log_line(LOG_DEBUG, 1000, "ioctl restarting - signal");
            continue;
        }
        log_line(LOG_ERR, 10, "%%m - reopening %s", modem_dev);
        // A port that opens but cannot wait would otherwise be reopened as
        // fast as the machine can; a failed open has paused already.
        if (fd >= 0 && failed_before)
            reopen_pause();
        failed_before = failed_before || fd >= 0;
        reopen_modem();
    }
}
