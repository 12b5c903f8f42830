// The locking session: start-up in order, the time limit, the key set-up and
// the hand-over to the saver.
#include "session.h"

#include "lock_checks.h"
#include "prompt.h"
#include "saver.h"
#include "vga/vga.h"
#include "wipe.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int ignore_signals = 1;
int password_mode = 0;
char lock_key[ENTRY_SIZE];
char entry_buf[ENTRY_SIZE];
char user_name[ENTRY_SIZE];
char root_name[ENTRY_SIZE];
int saver_kind = SAVER_STARS;

namespace {

constexpr const char *CLOSING_LINE =
    "---                                                                ---\n";

[[noreturn]] void id_change_failed()
{
    std::fprintf(stderr, "hushtty: cannot change user id: %s\n", std::strerror(errno));
    std::exit(EXIT_HUSHTTY_ERROR);
}

void set_ignore_signals(const char *invocation_name)
{
    ignore_signals = 1;
    if (invocation_name && *invocation_name &&
        invocation_name[std::strlen(invocation_name) - 1] == 't')
        ignore_signals = 0;
}

// Copies a login name; false when it does not fit the 100-byte buffer.
bool copy_name(char *to, const char *name)
{
    if (std::strlen(name) >= ENTRY_SIZE)
        return false;
    std::strcpy(to, name);
    return true;
}

}  // namespace

void print_banner()
{
    // Three dashes, ten blanks, the name padded to 54, three dashes: 70 in all.
    std::printf("\n---          %-54s---\n", "hushtty, a console locker for the quiet hours V3.4");
}

int select_saver(int argc, char **argv)
{
    int saver = static_cast<int>(std::time(nullptr) % SAVER_COUNT);
    if (argc < 2)
        return saver;
    const char *first = argv[1];
    if (std::strcmp(first, "stars") == 0)
        saver = SAVER_STARS;
    else if (std::strcmp(first, "morph") == 0)
        saver = SAVER_MORPH;
    else if (std::strcmp(first, "fire") == 0)
        saver = SAVER_FIRE;
    else if (std::strcmp(first, "fudge") == 0)
        saver = SAVER_FUDGE;
    if (first[0] == '-') {
        std::fputs("usage:       hushtty stars [<number> <stride>]\n"
                   "             hushtty morph [<number>]\n"
                   "             hushtty fudge\n"
                   "             hushtty fire\n",
                   stdout);
        std::fputs(CLOSING_LINE, stdout);
        std::exit(0);
    }
    return saver;
}

void run_saver(int saver, int argc, char **argv)
{
    saver_table[saver](argc, argv);
    // A saver never returns; should one do so, the console must not stay open.
    std::exit(EXIT_HUSHTTY_ERROR);
}

void ignore_lock_signals()
{
    if (!ignore_signals)
        return;
    for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGABRT})
        std::signal(signo, SIG_IGN);
}

void read_entry(char *buffer)
{
    std::memset(buffer, 0, ENTRY_SIZE);
    std::clearerr(stdin);
    // Byte by byte from the descriptor, so that the rest of a long line stays
    // in the input for the next read or the saver's key poll.
    size_t length = 0;
    while (length < ENTRY_SIZE - 1) {
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A console hung up while locked is no end of input: the prompt goes
        // on, on the console opened anew.
        if (got != 1 && vga_recover_hung_up_console()) {
            reapply_prompt_terminal();
            continue;
        }
        if (got != 1)
            break;
        buffer[length++] = c;
        if (c == '\n')
            break;
    }
    if (length > 0 && buffer[length - 1] == '\n')
        buffer[length - 1] = '\0';
}

void arm_time_limit(const char *path)
{
    if (getuid() == 0)
        return;
    FILE *file = std::fopen(path, "r");
    if (!file)
        return;
    int minutes = 0;
    const bool read_number = std::fscanf(file, "%i", &minutes) == 1;
    std::fclose(file);
    // A file that does not begin with a number sets no limit, like no file.
    if (!read_number)
        return;
    std::printf("---          locking-time is limited to %i minutes.\t\t   ---\n", minutes);
    if (minutes <= 0)
        return;
    // Nothing may interrupt the handler's steps, the lock's give-back included.
    struct sigaction action{};
    action.sa_handler = lock_alarm_handler;
    sigfillset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    const long long seconds = static_cast<long long>(minutes) * 60;
    alarm(static_cast<unsigned>(seconds < UINT_MAX ? seconds : UINT_MAX));
}

void choose_mode()
{
    password_mode = 0;
    const passwd *user = getpwuid(getuid());
    if (!user || !user->pw_passwd || !*user->pw_passwd || !copy_name(user_name, user->pw_name))
        return;
    const passwd *root = getpwuid(0);
    // Without a usable superuser entry only the user's own password unlocks.
    if (!root || !copy_name(root_name, root->pw_name))
        root_name[0] = '\0';
    password_mode = 1;
}

void init_graphics_as_root()
{
    const uid_t user = getuid();
    if (setreuid(0, 0) != 0)
        id_change_failed();
    vga_init();
    if (setresuid(user, 0, 0) != 0)
        id_change_failed();
    if (seteuid(user) != 0)
        id_change_failed();
}

void check_console()
{
    if (vga_skip_console_check())
        return;
    struct stat st;
    if (fstat(STDERR_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 &&
        minor(st.st_rdev) <= 63)
        return;
    std::fputs("Not running in graphics-capable virtual console.\n", stdout);
    std::exit(EXIT_HUSHTTY_ERROR);
}

void set_up_key()
{
    set_prompt_terminal();
    do {
        std::fputs("\nKey: ", stdout);
        std::fflush(stdout);
        read_entry(lock_key);
        std::fputs("\nAgain: ", stdout);
        std::fflush(stdout);
        read_entry(entry_buf);
    } while (std::strcmp(lock_key, entry_buf) != 0);
    wipe(entry_buf);
    restore_terminal();
}

void ignore_job_control_signals()
{
    for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU})
        std::signal(signo, SIG_IGN);
}

void ignore_write_signals()
{
    for (int signo : {SIGPIPE, SIGXFSZ})
        std::signal(signo, SIG_IGN);
}

void avoid_out_of_memory_kill()
{
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) != 0 || saved != 0)
        return;
    if (effective != 0 && seteuid(0) != 0)
        return;
    // Where even root may not lower it (no CAP_SYS_RESOURCE) locking goes on.
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        const char value[] = "-1000";
        [[maybe_unused]] const ssize_t written = write(fd, value, sizeof value - 1);
        close(fd);
    }
    if (effective != 0 && seteuid(effective) != 0)
        id_change_failed();
}

void lock_console()
{
    ignore_job_control_signals();
    ignore_write_signals();
    avoid_out_of_memory_kill();
    if (vga_lockvc() != 0) {
        std::fprintf(stderr, "hushtty: cannot lock the console: %s\n", std::strerror(errno));
        std::exit(VGA_INIT_FAILED);
    }
}

void lock_alarm_handler(int)
{
    // Signals go out as the user, never as root. The saved root stays, so the
    // console can be given back once the user's processes are gone: until
    // then it stays locked.
    const uid_t user = getuid();
    if (setresuid(user, user, static_cast<uid_t>(-1)) != 0)
        _exit(EXIT_HUSHTTY_ERROR);
    kill(-1, SIGTERM);
    sleep(2);
    kill(-1, SIGKILL);
    // The limit is about the console, not one user: a shell that is still on
    // it (the root shell the user came from with su) ends as well before the
    // console is given back.
    vga_end_session_and_release();
    if (setresuid(user, user, user) != 0)
        _exit(EXIT_HUSHTTY_ERROR);
    _exit(0);
}

void hushtty_main(int argc, char **argv)
{
    set_ignore_signals(argc > 0 ? argv[0] : nullptr);
    print_banner();
    saver_kind = select_saver(argc, argv);
    cancel_inherited_timers();
    arm_time_limit(MAXLOCK_PATH);
    choose_mode();
    std::fflush(stdout);
    init_graphics_as_root();
    check_console();
    check_lock_possible();
    if (!password_mode)
        set_up_key();
    lock_console();
    ignore_lock_signals();
    std::fflush(stdout);
    run_saver(saver_kind, argc, argv);
}
