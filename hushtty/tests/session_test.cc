// The locking session: command line and texts, entries, the time limit and
// its handler, the console check, the changes of user id, the conversation.
#include "child.h"
#include "lock_checks.h"
#include "prompt.h"
#include "saver.h"
#include "session.h"
#include "vga/vga.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// An id no account on the machine uses; only the test's processes run with it.
constexpr uid_t TEST_UID = 61234;

const std::string CLOSING = "---" + std::string(64, ' ') + "---\n";

// A scratch directory under /tmp from mkdtemp; the destructor removes it and everything in it,
// ignoring errors from the removal.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char name[] = "/tmp/hushtty-test.XXXXXX";
        path = mkdtemp(name);
        // mkdtemp creates the directory with mode 0700, so it is opened up to let child processes
        // that have switched to TEST_UID enter it and read the files in it.
        chmod(path.c_str(), 0755);
    }
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Writes content to name inside the directory, truncating any earlier file of that name, makes
    // it readable by every user, and returns the full path. LimitFileContents rewrites the same
    // name for each case.
    std::string file(const std::string &name, const std::string &content) const
    {
        const std::string p = path + "/" + name;
        std::ofstream(p) << content;
        chmod(p.c_str(), 0644);
        return p;
    }
};

// Sets real, effective and saved user ids in one call. If the change fails, the child ends with
// status 99 and does not go on with the wrong ids; _exit skips the forked copy's stdio flushing
// and exit handlers.
void become(uid_t real, uid_t effective, uid_t saved)
{
    if (setresuid(real, effective, saved) != 0)
        _exit(99);
}

// Scans every entry of /proc. Entries that are not processes have no status file, so their stream
// fails and adds nothing. Any id on a process's Uid: line counts as a match.
bool uid_in_use(uid_t uid)
{
    DIR *proc = opendir("/proc");
    bool found = false;
    while (dirent *e = readdir(proc)) {
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0)
                continue;
            // Drops the "Uid:" tag so that the stream reads the whitespace-separated ids that
            // follow it.
            std::istringstream ids(line.substr(4));
            for (uid_t id; ids >> id;)
                found = found || id == uid;
        }
    }
    closedir(proc);
    return found;
}

// Only the exact lower-case words pick a saver. A different case, an extra suffix or an empty word
// falls back to the clock, and so does having no word at all.
TEST(CommandLine, SaverWords)
{
    struct {
        const char *word;
        int saver; // -1: the time modulo 4
    } cases[] = {{"stars", SAVER_STARS},
                 {"morph", SAVER_MORPH},
                 {"fire", SAVER_FIRE},
                 {"fudge", SAVER_FUDGE},
                 {"Fire", -1},
                 {"starsx", -1},
                 {"", -1}};
    for (const auto &c : cases) {
        char *argv[] = {const_cast<char *>("hushtty"), const_cast<char *>(c.word), nullptr};
        const time_t before = time(nullptr);
        const int saver = select_saver(2, argv);
        const time_t after = time(nullptr);
        // The clock is read before and after the call, so a change of second during select_saver
        // still matches one of the two values.
        if (c.saver >= 0)
            EXPECT_EQ(saver, c.saver) << c.word;
        else
            EXPECT_TRUE(saver == before % 4 || saver == after % 4) << c.word;
    }
    char *alone[] = {const_cast<char *>("hushtty"), nullptr};
    const int saver = select_saver(1, alone);
    EXPECT_GE(saver, 0);
    EXPECT_LT(saver, 4);
}

// Each word beginning with a dash makes select_saver print the usage and exit with status 0.
// "[returned]" would appear in the output only if it came back, so its absence proves the exit.
TEST(CommandLine, DashGivesUsageAndStatusZero)
{
    const std::string usage = "usage:       hushtty stars [<number> <stride>]\n"
                              "             hushtty morph [<number>]\n"
                              "             hushtty fudge\n"
                              "             hushtty fire\n" +
                              CLOSING;
    for (const char *word : {"-", "-x", "--help"}) {
        const child_result r = run_child([word] {
            char *argv[] = {const_cast<char *>("hushtty"), const_cast<char *>(word), nullptr};
            select_saver(2, argv);
            std::printf("[returned]");
        });
        EXPECT_EQ(exit_code(r), 0) << word;
        EXPECT_EQ(r.out, usage) << word;
    }
}

// The banner is a newline followed by one framed line of 71 characters, the same width as CLOSING.
TEST(CommandLine, BannerFrame)
{
    const child_result r = run_child([] { print_banner(); });
    ASSERT_EQ(r.out.substr(0, 1), "\n");
    const std::string line = r.out.substr(1);
    ASSERT_EQ(line.size(), 71u) << line;
    EXPECT_EQ(line.substr(0, 13), "---          ");
    EXPECT_EQ(line.substr(67), "---\n");
    EXPECT_NE(line.find("hushtty"), std::string::npos);
    EXPECT_NE(line.find("V3.4"), std::string::npos);
}

// Five reads of "abc", an empty line, 150 x's and "last" with no newline. The long line comes back
// as 99 and then 51 characters: one call keeps at most 99 and leaves the rest for the next call.
// The final unterminated line is still returned.
TEST(Entry, LinesEndOfInputAndLongLines)
{
    const std::string long_line(150, 'x');
    const child_result r = run_child(
        [] {
            for (int i = 0; i < 5; ++i) {
                read_entry(entry_buf);
                std::printf("[%s]", entry_buf);
            }
        },
        "abc\n\n" + long_line + "\nlast");
    EXPECT_EQ(r.out, "[abc][][" + std::string(99, 'x') + "][" + std::string(51, 'x') + "][last]");

    // With no input at all, the buffer is emptied: "old" becomes "".
    const child_result empty = run_child([] {
        std::strcpy(entry_buf, "old");
        read_entry(entry_buf);
        std::printf("[%s]", entry_buf);
    });
    EXPECT_EQ(empty.out, "[]");
}

// The first round's "one" and "two" differ, so both prompts are shown again. The matching "same"
// pair is taken as the key, and entry_buf is left empty afterwards.
TEST(KeySetUp, AsksAgainUntilBothMatch)
{
    const child_result r = run_child(
        [] {
            set_up_key();
            std::printf("[key=%s entry=%s]", lock_key, entry_buf);
        },
        "one\ntwo\nsame\nsame\n");
    EXPECT_EQ(r.out, "\nKey: \nAgain: \nKey: \nAgain: [key=same entry=]");
}

TEST(KeySetUp, EndOfInputGivesTheEmptyKey)
{
    // At end of input both reads give the empty string, and since the two match, the empty key is
    // accepted after a single round.
    const child_result r = run_child([] {
        set_up_key();
        std::printf("[key=%s]", lock_key);
    });
    EXPECT_EQ(r.out, "\nKey: \nAgain: [key=]");
}

// The time limit as a user who is not root; prints what alarm was armed.
child_result time_limit_as(uid_t uid, const std::string &path)
{
    // Root (uid 0) keeps its ids. alarm(0) cancels the alarm that arm_time_limit set and returns
    // its seconds, so the output shows what was armed and whether lock_alarm_handler is installed
    // for SIGALRM.
    return run_child([uid, path] {
        if (uid != 0)
            become(uid, uid, uid);
        arm_time_limit(path.c_str());
        struct sigaction action;
        sigaction(SIGALRM, nullptr, &action);
        std::printf("[alarm=%u handler=%d]", alarm(0), action.sa_handler == lock_alarm_handler);
    });
}

// The file's number is read with C base prefixes: "0x1e" gives 30 and the leading zero of "010"
// gives octal 8. Text after the number is ignored. Minutes become seconds, so 30 gives 1800. Zero
// and negative values print the message but arm nothing; text that is not a number, or an empty
// file, prints nothing.
TEST(TimeLimit, LimitFileContents)
{
    temp_dir dir;
    const auto message = [](const std::string &minutes) {
        return "---          locking-time is limited to " + minutes + " minutes.\t\t   ---\n";
    };
    struct {
        const char *content;
        std::string out;
    } cases[] = {
        {"30\n", message("30") + "[alarm=1800 handler=1]"},
        {"0x1e", message("30") + "[alarm=1800 handler=1]"},
        {"010 minutes", message("8") + "[alarm=480 handler=1]"},
        {"0", message("0") + "[alarm=0 handler=0]"},
        {"-5", message("-5") + "[alarm=0 handler=0]"},
        {"garbage", "[alarm=0 handler=0]"},
        {"", "[alarm=0 handler=0]"},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file("maxlock", c.content);
        EXPECT_EQ(time_limit_as(TEST_UID, path).out, c.out) << c.content;
    }
    // A missing file gives neither a message nor an alarm.
    EXPECT_EQ(time_limit_as(TEST_UID, dir.path + "/absent").out, "[alarm=0 handler=0]");
    // The superuser has no limit, whatever the file says.
    EXPECT_EQ(time_limit_as(0, dir.file("maxlock", "1")).out, "[alarm=0 handler=0]");
}

// Running processes under another user id needs root.
TEST(TimeLimit, AlarmEndsEveryProcessOfTheUser)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run processes as the test user";
    // The handler ends every process of its user: take an id nothing runs as.
    uid_t user = TEST_UID + 10;
    // Takes the first id in TEST_UID to TEST_UID+9 that no process uses. TEST_UID+10 marks "none
    // found", and the loop condition stops the search as soon as user changes.
    for (uid_t candidate = TEST_UID; candidate < TEST_UID + 10 && user == TEST_UID + 10; ++candidate)
        if (!uid_in_use(candidate))
            user = candidate;
    if (user == TEST_UID + 10)
        GTEST_SKIP() << "no unused uid near " << TEST_UID;
    // Flushes before forking so that buffered output is not copied into each child and written
    // more than once.
    std::fflush(nullptr);
    // Two processes of the user: one ends on SIGTERM, one only on SIGKILL.
    const pid_t polite = fork();
    // polite keeps the default SIGTERM action, so the first SIGTERM ends it.
    if (polite == 0) {
        become(user, user, user);
        for (;;)
            pause();
    }
    const pid_t stubborn = fork();
    if (stubborn == 0) {
        // The ignored SIGTERM is set before the ids change; a signal disposition survives
        // setresuid.
        std::signal(SIGTERM, SIG_IGN);
        become(user, user, user);
        for (;;)
            pause();
    }
    // The locker as during a password check: real user, effective root.
    const pid_t locker = fork();
    // The locker has real id user and effective and saved id root. pause waits until the alarm
    // handler acts.
    if (locker == 0) {
        become(user, 0, 0);
        std::signal(SIGALRM, lock_alarm_handler);
        alarm(1);
        for (;;)
            pause();
    }
    const time_t start = time(nullptr);
    int status;
    // Exit status 0 from the locker, SIGTERM for polite and SIGKILL for stubborn show that the
    // handler first sends SIGTERM to the user's processes, waits, and then uses SIGKILL.
    ASSERT_EQ(waitpid(locker, &status, 0), locker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(time(nullptr) - start, 3); // 1 s alarm, 2 s grace
    ASSERT_EQ(waitpid(polite, &status, 0), polite);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ASSERT_EQ(waitpid(stubborn, &status, 0), stubborn);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Console check with standard error on a device node that is never opened
// (O_PATH), so that no console or serial line is touched.
int console_check_status(dev_t device, std::string *out = nullptr)
{
    temp_dir dir;
    const std::string node = dir.path + "/node";
    if (device != 0 && mknod(node.c_str(), S_IFCHR | 0600, device) != 0)
        return -2;
    if (device == 0)
        dir.file("node", "a file\n");
    const child_result r = run_child([&node] {
        // With O_PATH the node is not opened as a device, but check_console can still inspect what
        // standard error refers to.
        const int fd = open(node.c_str(), O_PATH);
        dup2(fd, STDERR_FILENO);
        check_console();
        std::printf("[passed]");
    });
    if (out)
        *out = r.out;
    return exit_code(r);
}

// mknod of a character device needs root.
TEST(ConsoleCheck, OnlyVirtualConsolesPass)
{
    if (getuid() != 0)
        GTEST_SKIP() << "mknod needs root";
    vga_reset_for_tests();
    struct {
        dev_t device;
        bool passes;
    } cases[] = {
        {makedev(4, 0), true},    {makedev(4, 9), true},
        {makedev(4, 63), true},   {makedev(4, 64), false},
        {makedev(4, 200), false}, {makedev(5, 1), false},
        {makedev(136, 3), false}, {0, false}, // a plain file
    };
    for (const auto &c : cases) {
        std::string out;
        const int status = console_check_status(c.device, &out);
        if (c.passes) {
            EXPECT_EQ(status, 0) << major(c.device) << ":" << minor(c.device);
            EXPECT_EQ(out, "[passed]");
        } else {
            EXPECT_EQ(status, 255) << major(c.device) << ":" << minor(c.device);
            EXPECT_EQ(out, "Not running in graphics-capable virtual console.\n");
        }
    }
}

// After init_graphics_as_root the real and effective ids are the user and only the saved id is
// root, which is why the later seteuid(0) returns 0.
TEST(UserIds, GraphicsAsRootLeavesSavedRootOnly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    // As a set-user-ID run starts: real user, effective and saved root.
    const child_result r = run_child([] {
        become(TEST_UID, 0, 0);
        vga_reset_for_tests();
        init_graphics_as_root();
        uid_t real, effective, saved;
        getresuid(&real, &effective, &saved);
        std::printf("[%u %u %u]", real, effective, saved);
        // A single change of the effective id gives root back.
        std::printf("[%d]", seteuid(0));
    });
    EXPECT_EQ(r.out, "[61234 61234 0][0]");

    // Without a set-user-ID start the first change fails: status 255 at once.
    const child_result failed = run_child([] {
        // All three ids are the user, so there is no root to change to. The child ends with status
        // 255 before printing.
        become(TEST_UID, TEST_UID, TEST_UID);
        vga_reset_for_tests();
        init_graphics_as_root();
        std::printf("[went on]");
    });
    EXPECT_EQ(exit_code(failed), 255);
    EXPECT_EQ(failed.out, "");
}

// With the flag set, SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGABRT are ignored but SIGALRM is not.
// With the flag clear, none of the six is ignored.
TEST(Signals, IgnoredOnlyWhenAsked)
{
    for (int flag : {1, 0}) {
        const child_result r = run_child([flag] {
            ignore_signals = flag;
            ignore_lock_signals();
            for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGABRT, SIGALRM}) {
                struct sigaction action;
                sigaction(signo, nullptr, &action);
                std::printf("%d", action.sa_handler == SIG_IGN);
            }
        });
        EXPECT_EQ(r.out, flag ? "111110" : "000000");
    }
}

// Which of the signal, extended, canonical and echo modes standard input has.
std::string input_modes()
{
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    std::string modes = "----";
    const tcflag_t flags[] = {ISIG, IEXTEN, ICANON, ECHO};
    for (size_t i = 0; i < modes.size(); ++i)
        if (t.c_lflag & flags[i])
            modes[i] = "sxce"[i];
    return modes;
}

TEST(Lock, NoKeyRaisesASignalUntilTheConsoleIsGivenBack)
{
    const child_result r = run_child([] {
        // Standard input a terminal with every mode on; standard error no
        // console, so that only the terminal and the signals change.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            _exit(98);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_WRONLY);
        if (terminal < 0 || null < 0 || dup2(terminal, STDIN_FILENO) < 0 ||
            dup2(null, STDERR_FILENO) < 0)
            _exit(98);
        termios t{};
        tcgetattr(STDIN_FILENO, &t);
        // Every mode is switched on first so that each later step's changes show in the output.
        t.c_lflag |= ISIG | IEXTEN | ICANON | ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
        vga_reset_for_tests();
        vga_init();
        std::printf("start %s", input_modes().c_str());
        // Expected sequence: locking clears signals and extended input; graphics mode clears all
        // four; text mode brings back line reading and echo; the prompt turns echo off; graphics
        // mode clears all again; giving the console back restores every mode.
        lock_console();
        std::printf(" locked %s", input_modes().c_str());
        vga_setmode(G320x240x256);
        std::printf(" saver %s", input_modes().c_str());
        vga_setmode(TEXT);
        std::printf(" text %s", input_modes().c_str());
        set_prompt_terminal();
        std::printf(" prompt %s", input_modes().c_str());
        restore_terminal();
        vga_setmode(G320x240x256);
        std::printf(" saver %s", input_modes().c_str());
        vga_release_console();
        std::printf(" given back %s", input_modes().c_str());
        // The job control signals, and those a failed write would raise.
        for (int signo : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ}) {
            struct sigaction action;
            sigaction(signo, nullptr, &action);
            std::printf(" %d", action.sa_handler == SIG_IGN);
        }
    });
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(r.out, "start sxce locked --ce saver ---- text --ce prompt --c- saver ---- "
                     "given back sxce 1 1 1 1 1");
}

// The limits a lock could meet are lifted while the saved user id is root;
// without root, a hard limit in the way refuses the lock before any change.
TEST(Lock, LimitsThatWouldEndItAreLifted)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    constexpr rlim_t NONE = RLIM_INFINITY;
    struct {
        const char *name;
        rlimit cpu, fsize, nofile;
        uid_t saved;
        const char *out;
    } cases[] = {
        {"hard limits, saved root", {2, 2}, {1000, 1000}, {10, 10}, 0, "[cpu inf fsize inf nofile 64]"},
        {"soft limits only, no root", {2, NONE}, {1000, NONE}, {10, 1024}, TEST_UID,
         "[cpu inf fsize inf nofile 64]"},
        {"hard CPU limit, no root", {2, 2}, {NONE, NONE}, {1024, 1024}, TEST_UID, ""},
    };
    // Where even root may not raise a hard limit (no CAP_SYS_RESOURCE, as in
    // some containers), the first case cannot happen.
    const bool root_raises_limits = exit_code(run_child([] {
                                        const rlimit low{2, 2}, high{NONE, NONE};
                                        setrlimit(RLIMIT_CPU, &low);
                                        std::exit(setrlimit(RLIMIT_CPU, &high) == 0 ? 0 : 1);
                                    })) == 0;
    for (const auto &c : cases) {
        if (c.saved == 0 && !root_raises_limits)
            continue;
        const child_result r = run_child([&c] {
            // Standard error no console: only the limits are looked at.
            setenv("HUSHTTY_BACKEND", "headless", 1);
            setenv("HUSHTTY_NO_CONSOLE_CHECK", "1", 1);
            vga_reset_for_tests();
            vga_init();
            // Status 97 marks limits that could not be set up; the ids change only after this,
            // while the process is still root.
            if (setrlimit(RLIMIT_CPU, &c.cpu) != 0 || setrlimit(RLIMIT_FSIZE, &c.fsize) != 0 ||
                setrlimit(RLIMIT_NOFILE, &c.nofile) != 0)
                _exit(97);
            // The saved id decides whether check_lock_possible may raise hard limits. In the
            // second case only soft limits are in the way, so no root is needed. In the third, the
            // hard CPU limit cannot be raised.
            become(TEST_UID, TEST_UID, c.saved);
            check_lock_possible();
            rlimit now{};
            const auto shown = [&now](int resource) {
                getrlimit(resource, &now);
                return now.rlim_cur == RLIM_INFINITY ? std::string("inf") : std::to_string(now.rlim_cur);
            };
            std::printf("[cpu %s fsize %s nofile %s]", shown(RLIMIT_CPU).c_str(),
                        shown(RLIMIT_FSIZE).c_str(), shown(RLIMIT_NOFILE).c_str());
        });
        EXPECT_EQ(r.out, c.out) << c.name;
        // An empty expected output means the lock is refused with VGA_INIT_FAILED; in every case
        // that goes ahead, the open-file limit ends at 64, whether it started at 10 or at 1024.
        EXPECT_EQ(exit_code(r), *c.out ? 0 : VGA_INIT_FAILED) << c.name;
    }
}

TEST(Lock, OutOfMemoryRequestGivesTheIdsBack)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    // Whether the kernel grants it depends on the machine; the ids must not.
    const child_result r = run_child([] {
        // A saved id of root, as after init_graphics_as_root; afterwards the ids must be just as
        // they were.
        become(TEST_UID, TEST_UID, 0);
        avoid_out_of_memory_kill();
        uid_t real, effective, saved;
        getresuid(&real, &effective, &saved);
        std::printf("[%u %u %u]", real, effective, saved);
    });
    EXPECT_EQ(r.out, "[61234 61234 0]");
}

// Runs pam_conversation over the given messages. storage stays alive for the whole call, so the
// pointers passed to it stay valid. The destructor frees each response and the array, but only
// after a successful call.
struct conversation {
    int result;
    pam_response *answer = nullptr;
    conversation(std::initializer_list<pam_message> messages)
    {
        std::vector<pam_message> storage(messages);
        std::vector<const pam_message *> pointers;
        for (const auto &m : storage)
            pointers.push_back(&m);
        result =
            pam_conversation(static_cast<int>(pointers.size()), pointers.data(), &answer, nullptr);
        // count is set only after the call; until then its default of 0 holds.
        count = pointers.size();
    }
    ~conversation()
    {
        if (result != PAM_SUCCESS)
            return;
        for (size_t i = 0; i < count; ++i)
            std::free(answer[i].resp);
        std::free(answer);
    }
    size_t count = 0;
};

// A text message is answered with a null response and return code 0. A hidden prompt gets a heap
// copy of conv_password.
TEST(Conversation, AnswersPasswordPromptsOnly)
{
    char entry[] = "s3cret";
    conv_password = entry;
    {
        conversation c{{PAM_TEXT_INFO, "hello"}, {PAM_PROMPT_ECHO_OFF, "Password: "}};
        ASSERT_EQ(c.result, PAM_SUCCESS);
        EXPECT_EQ(c.answer[0].resp, nullptr);
        EXPECT_EQ(c.answer[0].resp_retcode, 0);
        ASSERT_NE(c.answer[1].resp, nullptr);
        EXPECT_STREQ(c.answer[1].resp, "s3cret");
        EXPECT_NE(c.answer[1].resp, entry); // a copy: PAM frees it
    }
    // Any echo-on prompt, error message or unknown style fails the whole conversation with
    // PAM_CONV_ERR, even after a password prompt has been answered.
    for (int style : {PAM_PROMPT_ECHO_ON, PAM_ERROR_MSG, 99}) {
        conversation c{{PAM_PROMPT_ECHO_OFF, "Password: "}, {style, "?"}};
        EXPECT_EQ(c.result, PAM_CONV_ERR) << style;
    }
    // With no password set, a hidden prompt still succeeds, with a null response.
    conv_password = nullptr;
    conversation none{{PAM_PROMPT_ECHO_OFF, "Password: "}};
    ASSERT_EQ(none.result, PAM_SUCCESS);
    EXPECT_EQ(none.answer[0].resp, nullptr);
}

} // namespace
