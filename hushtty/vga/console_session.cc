// The processes of the locked console's session. When the locker cannot keep
// the console (a fault, a hang-up it cannot recover from, the time limit),
// they end before the console is given back: whoever finds the console open
// must not find the user's shell. Async-signal-safe throughout, for the
// handlers that call it: /proc is read with getdents64 and read(2) only.
#include "vga/layer.h"
#include "vga/root_for_a_moment.h"

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Who is ended: the processes of the locker's session that still have the
// console as their controlling terminal, the locker itself excepted.
struct members {
    pid_t session;
    unsigned long tty;  // as /proc/PID/stat shows the controlling terminal
    pid_t self;
};

// The kernel's encoding of a device number in /proc/PID/stat.
unsigned long stat_tty_number(dev_t device)
{
    const unsigned long major_number = major(device), minor_number = minor(device);
    return (minor_number & 0xff) | (major_number << 8) | ((minor_number & ~0xfful) << 12);
}

// Digits of text as a number; -1 when it holds anything else.
long number_of(const char *text)
{
    if (*text == '\0')
        return -1;
    long value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

// Reads the number at *at and moves past it and the blank after it.
long take_number(const char **at)
{
    long value = 0;
    bool negative = **at == '-';
    if (negative)
        ++*at;
    for (; **at >= '0' && **at <= '9'; ++*at)
        value = value * 10 + (**at - '0');
    if (**at == ' ')
        ++*at;
    return negative ? -value : value;
}

// "/proc/PID/stat" into path.
void stat_path(pid_t pid, char (&path)[32])
{
    char digits[16];
    int length = 0;
    for (unsigned long rest = static_cast<unsigned long>(pid); length == 0 || rest; rest /= 10)
        digits[length++] = static_cast<char>('0' + rest % 10);
    char *at = path;
    for (const char *p = "/proc/"; *p; ++p)
        *at++ = *p;
    while (length > 0)
        *at++ = digits[--length];
    for (const char *p = "/stat"; *p; ++p)
        *at++ = *p;
    *at = '\0';
}

struct process_state {
    char state;  // 0 when the process is gone
    long session;
    long tty;
};

// "PID (COMMAND) STATE PPID PGRP SESSION TTY_NR ..."; the command may hold
// blanks and parentheses, so the fields are read after the last ')'.
process_state state_of(pid_t pid)
{
    char path[32];
    stat_path(pid, path);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return {};
    text[got] = '\0';
    const char *close_paren = nullptr;
    for (const char *p = text; *p; ++p)
        if (*p == ')')
            close_paren = p;
    if (!close_paren || close_paren[1] != ' ')
        return {};
    const char *at = close_paren + 2;
    process_state found{};
    found.state = *at;
    at += 2;
    take_number(&at);  // parent
    take_number(&at);  // process group
    found.session = take_number(&at);
    found.tty = take_number(&at);
    return found;
}

// A zombie holds its terminal in /proc until it is collected, but can no
// longer do anything with it.
bool is_alive(const process_state &p) { return p.state != 0 && p.state != 'Z' && p.state != 'X'; }

bool is_member(pid_t pid, const members &m)
{
    const process_state p = state_of(pid);
    return is_alive(p) && p.session == m.session && static_cast<unsigned long>(p.tty) == m.tty;
}

// The processes signalled so far. A session's leader that ends takes the
// terminal from the whole session at the start of its exit, well before it
// is gone: the console waits for the processes themselves.
pid_t signalled[1024];
int signalled_count = 0;

void remember(pid_t pid)
{
    for (int i = 0; i < signalled_count; ++i)
        if (signalled[i] == pid)
            return;
    if (signalled_count < static_cast<int>(sizeof signalled / sizeof signalled[0]))
        signalled[signalled_count++] = pid;
}

bool any_signalled_alive()
{
    for (int i = 0; i < signalled_count; ++i)
        if (is_alive(state_of(signalled[i])))
            return true;
    return false;
}

// Sends signo (0: none) to every member; how many there are, or -1 when
// /proc cannot be read.
int signal_members(const members &m, int signo)
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return -1;
    int count = 0;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t got = getdents64(proc, entries, sizeof entries);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            const long pid = number_of(entry->d_name);
            if (pid <= 0 || pid == m.self || !is_member(static_cast<pid_t>(pid), m))
                continue;
            ++count;
            if (signo != 0) {
                remember(static_cast<pid_t>(pid));
                kill(static_cast<pid_t>(pid), signo);
            }
        }
    }
    close(proc);
    return count;
}

// Waits until no member and no process signalled is left, at most
// `seconds`; true when none is.
bool none_left_within(const members &m, int seconds)
{
    constexpr long STEP_NS = 50'000'000;
    for (long waited = 0; waited <= seconds * 1'000'000'000L; waited += STEP_NS) {
        if (signal_members(m, 0) <= 0 && !any_signalled_alive())
            return true;
        timespec step{0, STEP_NS};
        nanosleep(&step, nullptr);
    }
    return false;
}

}  // namespace

void end_console_session(dev_t console, pid_t session)
{
    // The session may hold processes of other users than the locking one:
    // the root shell a user came from with su.
    root_for_a_moment root;
    const members m{session, stat_tty_number(console), getpid()};
    const int found = signal_members(m, SIGTERM);
    if (found < 0) {
        // Without /proc, the session's leader: its end hangs up the console
        // for every process of the session.
        if (session != getpid() && kill(session, SIGTERM) == 0) {
            sleep(2);
            kill(session, SIGKILL);
        }
        return;
    }
    if (found == 0 || none_left_within(m, 2))
        return;
    // What ignores SIGTERM (an interactive shell does) ends by SIGKILL; the
    // console stays locked until nothing of the session is left on it.
    do
        signal_members(m, SIGKILL);
    while (!none_left_within(m, 1));
}
