// The real daemon end to end, in the foreground: rings as ring-indicator
// changes of the serial-driver double and as SIGUSR1, commands through the
// real shell writing marker files, reloads, the debouncer, device loss, exit.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "config_cases.h"
#include "serial_double_ctl.h"

namespace {

using namespace std::chrono_literals;
using testproc::count_of;
using testproc::read_file;
using testproc::wait_for_text;
using testproc::write_file;

const std::string usage_line = "usage: bellwatchd [-a rngcmd] [-c cfgfile] [-d] [-h] [-i ignore_msec] [-l loglevel]\n"
                               "              [-m modem_dev] [-e] [-n] [-t initime] [modem_dev]\n";

// Children of a process, and how many of them are zombies.
std::pair<int, int> children_of(pid_t parent)
{
    int children = 0, zombies = 0;
    DIR *proc = opendir("/proc");
    while (struct dirent *entry = readdir(proc)) {
        std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children++;
            zombies += state == 'Z';
        }
    }
    closedir(proc);
    return {children, zombies};
}

std::string readlink_of(const std::string &path)
{
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// Names in a folder, in numeric order (the descriptors under /proc/PID/fd).
std::vector<std::string> entries_of(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return std::stoi(a) < std::stoi(b); });
    return names;
}

class BellwatchdTest : public ::testing::Test {
protected:
    BellwatchdTest() : temp_("bellwatchd-test"), dir_(temp_.path()), modem_(dir_, dir_ + "/ttyFAKE") {}
    ~BellwatchdTest() override { testproc::kill_and_reap(pid_); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string log() const { return read_file(path("stderr")); }
    bool logged(const std::string &text, int times = 1, std::chrono::milliseconds limit = 10s) const
    {
        return wait_for_text(path("stderr"), text, times, limit);
    }

    testproc::Options options() const
    {
        testproc::Options o;
        o.env = modem_.environment();
        o.out = path("stdout");
        o.err = path("stderr");
        return o;
    }

    // Runs the daemon to its end (start-up failures, -n) and gives its exit code.
    int run(const std::vector<std::string> &args) { return testproc::run(BELLWATCHD_BIN, args, options()); }

    // Starts the daemon in the foreground and waits until it watches the modem;
    // `starter` sets up what the daemon inherits.
    void start(const std::string &config, std::vector<std::string> args,
               const std::function<void(testproc::Options &)> &starter = nullptr)
    {
        write_file(path("bellwatchd.conf"), config);
        std::vector<std::string> all{"-d", "-c", path("bellwatchd.conf")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(modem_.device());
        testproc::Options o = options();
        if (starter)
            starter(o);
        pid_ = testproc::start(BELLWATCHD_BIN, all, o);
        ASSERT_TRUE(logged("version 1.20 started by ")) << log();
        ASSERT_TRUE(modem_.wait_for_waiter()) << log();
    }

    // One ring-indicator pulse, seen by the daemon's wait.
    void ring()
    {
        int waits = modem_.waits();
        ASSERT_TRUE(modem_.wait_for_waiter());
        modem_.ring();
        ASSERT_TRUE(modem_.wait_for_waits_above(waits)) << log();
    }

    // The commands the daemon started that still run.
    std::vector<pid_t> command_pids() const
    {
        std::vector<pid_t> pids;
        std::istringstream list(read_file("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
        for (pid_t pid; list >> pid;) {
            std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            if (stat.size() > stat.rfind(')') + 2 && stat[stat.rfind(')') + 2] != 'Z')
                pids.push_back(pid);
        }
        return pids;
    }

    int stop(int signo = SIGTERM)
    {
        kill(pid_, signo);
        int status = testproc::wait_exit(pid_);
        pid_ = -1;
        return status;
    }

    testproc::TempDir temp_;
    std::string dir_;
    SerialDouble modem_;
    pid_t pid_ = -1;
};

TEST_F(BellwatchdTest, CheckOnlyFollowsTheGrammar)
{
    for (const ConfigCase &c : config_cases()) {
        SCOPED_TRACE(c.name);
        write_file(path("stderr"), "");
        write_file(path("case.conf"), c.text);
        int code = run({"-n", "-c", path("case.conf"), modem_.device()});
        if (c.result == 0) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(log(), "bellwatchd: config file " + path("case.conf") + " -> syntax ok\n");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(log(), "bellwatchd: error in config file, line " + std::to_string(-c.result) + "\n");
        }
    }
    EXPECT_EQ(modem_.opens(), 0) << "-n never touches the device";
}

TEST_F(BellwatchdTest, StartUpFailures)
{
    write_file(path("good.conf"), "R 1: true\n");
    write_file(path("line7.conf"), "# one\n-l 3\n\n\n#\nR 1: true\nR 2\nR 3: true\n");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::function<void(SerialDouble &)> modem;
        std::string expected;  // the whole of standard error
    };
    const std::string good = path("good.conf");
    const Case cases[] = {
        {"missing file", {"-c", path("none.conf")}, nullptr,
         "bellwatchd: cannot open config file " + path("none.conf") + "\n"},
        {"missing file, nothing logged below level 0", {"-l", "-1", "-c", path("none.conf")}, nullptr, ""},
        {"directory", {"-c", dir_}, nullptr, "bellwatchd: cannot open config file " + dir_ + "\n"},
        {"directory, check only", {"-n", "-c", dir_}, nullptr, "bellwatchd: cannot open config file " + dir_ + "\n"},
        {"FIFO, refused without waiting for a writer", {"-c", path("fifo")}, nullptr,
         "bellwatchd: cannot open config file " + path("fifo") + "\n"},
        {"error on line 7", {"-c", path("line7.conf")}, nullptr, "bellwatchd: error in config file, line 7\n"},
        {"help", {"-h", "-c", good}, nullptr, ""},
        {"unknown option", {"-x", "-c", good}, nullptr, ""},
        {"missing argument", {"-c", good, "@dev", "-l"}, nullptr, ""},
        {"device cannot be opened", {"-c", good}, [](SerialDouble &m) { m.vanish(); },
         "bellwatchd: error opening modem device\nbellwatchd: No such file or directory\n"},
        {"device without counters", {"-c", good}, [](SerialDouble &m) { m.set_has_counters(false); },
         "bellwatchd: needs Linux 1.3.48+, 16xx0 uart\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("stderr"), "");
        modem_.reappear();
        modem_.set_has_counters(true);
        if (c.modem)
            c.modem(modem_);
        std::vector<std::string> args = c.args;
        auto dev = std::find(args.begin(), args.end(), "@dev");
        if (dev != args.end())
            *dev = modem_.device();
        else
            args.push_back(modem_.device());
        EXPECT_EQ(run(args), 1);
        std::string err = log();
        bool with_usage = c.name != std::string("error on line 7") && c.name != std::string("device cannot be opened");
        if (with_usage) {
            ASSERT_GE(err.size(), c.expected.size());
            EXPECT_EQ(err.substr(0, c.expected.size()), c.expected);
            std::string rest = err.substr(c.expected.size());
            EXPECT_EQ(count_of(rest, "\n"), 3) << rest;
            EXPECT_EQ(rest.find("bellwatchd 1.20"), 0u) << rest;
            EXPECT_NE(rest.find(usage_line), std::string::npos) << rest;
        } else {
            EXPECT_EQ(err, c.expected);
        }
    }
}

TEST_F(BellwatchdTest, UsageNamesTheProgramWhateverItWasStartedAs)
{
    testproc::Options o = options();
    o.argv0 = "ringwatcher";
    EXPECT_EQ(testproc::run(BELLWATCHD_BIN, {"-?"}, o), 1);
    EXPECT_NE(log().find(usage_line), std::string::npos) << log();
}

TEST_F(BellwatchdTest, RingsFromTheModemAndFromSignalsRunTheCommands)
{
    std::string pattern_out = path("pattern.out"), ring_out = path("ring.out");
    start("R 1: printf '%s|%%\\n' 'a%m' >> " + pattern_out + "\n", {"-t", "0", "-a", "echo ring >> " + ring_out});
    EXPECT_EQ(modem_.open_flags() & (O_ACCMODE | O_NOCTTY | O_NONBLOCK | O_CLOEXEC),
              O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_NE(log().find("bellwatchd: version 1.20 started by root (uid 0)\n"), std::string::npos) << log();

    ring();
    ASSERT_TRUE(logged("RING #1")) << log();
    EXPECT_TRUE(logged("bellwatchd: running (per ring): echo ring >> " + ring_out + "\n"));
    EXPECT_TRUE(wait_for_text(ring_out, "ring\n", 1));
    ASSERT_TRUE(wait_for_text(pattern_out, "a%m|%\n", 1, 5s)) << log();
    EXPECT_TRUE(logged("bellwatchd: launching: printf '%s|%%\\n' 'a%m' >> " + pattern_out + "\n"));

    kill(pid_, SIGUSR1);
    ASSERT_TRUE(logged("RING #2")) << log();
    EXPECT_TRUE(wait_for_text(ring_out, "ring\n", 2));
    EXPECT_TRUE(wait_for_text(pattern_out, "a%m|%\n", 2, 5s)) << log();

    int status = stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(logged("bellwatchd: Exit\n"));
    std::string text = log();
    EXPECT_EQ(text.find("ioctl restarting"), std::string::npos) << "verbosity 1000 is above -d's level";
}

// A command starts with nothing of the daemon's or of whatever started the
// daemon: descriptors 0 to 2 only, on /dev/null, no blocked, ignored or
// handled signal, a session of its own. Read from /proc while it runs.
TEST_F(BellwatchdTest, CommandsStartClean)
{
    int left_open = open(path("left-open").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int pipe_ends[2];
    ASSERT_GE(left_open, 0);
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const std::string pid_file = path("command.pid");
    start("R 60: true\n", {"-t", "0", "-a", "echo $$ > " + pid_file + "; exec sleep 60"}, [&](testproc::Options &o) {
        o.inherited = {{7, left_open}, {251, pipe_ends[1]}};
        o.blocked = {SIGUSR2};
        o.ignored = {SIGPIPE};
    });
    close(left_open);
    close(pipe_ends[1]);
    const std::string daemon_fds = "/proc/" + std::to_string(pid_) + "/fd/";
    ASSERT_EQ(readlink_of(daemon_fds + "7"), path("left-open")) << "the daemon got the starter's file";
    ASSERT_EQ(readlink_of(daemon_fds + "251").rfind("pipe:", 0), 0u) << "the daemon got the starter's pipe";

    ring();
    ASSERT_TRUE(wait_for_text(pid_file, "\n")) << log();
    const std::string proc = "/proc/" + std::to_string(std::stoi(read_file(pid_file)));
    // Once sleep runs and its loader has closed what it read; a descriptor
    // the command inherited would stay.
    const std::vector<std::string> clean{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    std::vector<std::string> open_fds;
    for (int tries = 0; tries < 1000; tries++) {
        open_fds.clear();
        for (const std::string &fd : entries_of(proc + "/fd"))
            open_fds.push_back(fd + " " + readlink_of(proc + "/fd/" + fd));
        if (read_file(proc + "/comm") == "sleep\n" && open_fds == clean)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(read_file(proc + "/comm"), "sleep\n");
    EXPECT_EQ(open_fds, clean);
    const std::string status = read_file(proc + "/status");
    for (const char *mask : {"SigBlk:", "SigIgn:", "SigCgt:"})
        EXPECT_NE(status.find(std::string(mask) + "\t0000000000000000\n"), std::string::npos) << mask << "\n" << status;
    const std::string stat_line = read_file(proc + "/stat");
    std::istringstream stat(stat_line.substr(stat_line.rfind(')') + 2));
    std::string state, ppid, group, session;
    stat >> state >> ppid >> group >> session;
    EXPECT_EQ(proc, "/proc/" + session) << "the command leads a session of its own";
    kill(std::stoi(session), SIGKILL);
    stop();
}

// A storm of rings starts no more commands at once than -j allows; each one
// over the limit is logged instead, and a command that ends frees its place.
TEST_F(BellwatchdTest, CommandsAtOnceAreCapped)
{
    start("-j 3\nR 60: true\n", {"-t", "0", "-a", "exec sleep 60"});
    for (int i = 1; i <= 12; i++) {
        ring();
        ASSERT_TRUE(logged("RING #" + std::to_string(i) + "\n")) << log();
    }
    const std::string started = "bellwatchd: running (per ring): exec sleep 60\n";
    EXPECT_EQ(count_of(log(), started), 3) << log();
    EXPECT_EQ(count_of(log(), "bellwatchd: too many commands running (3): not running (per ring): exec sleep 60\n"), 9)
        << log();
    std::vector<pid_t> running = command_pids();
    EXPECT_EQ(running.size(), 3u);

    ASSERT_FALSE(running.empty());
    kill(running[0], SIGKILL);
    ASSERT_TRUE(logged("killed by signal 9\n")) << log();
    ring();
    EXPECT_TRUE(logged(started, 4)) << log();
    EXPECT_EQ(command_pids().size(), 3u);
    for (pid_t pid : command_pids())
        kill(pid, SIGKILL);
    stop();

    // A pattern's command over the limit names its pattern, counted from 0.
    write_file(path("stderr"), "");
    start("-j 0\nR 5 R 0: echo never\nR 0: echo either\n", {"-t", "0"});
    ring();
    EXPECT_TRUE(logged("bellwatchd: too many commands running (0): not launching seq 1: echo either\n", 1, 5s))
        << log();
    EXPECT_EQ(log().find("launching:"), std::string::npos) << log();
    stop();
}

TEST_F(BellwatchdTest, UserWithoutNameIsShownByNumber)
{
    constexpr uid_t nobody_known = 54321;
    ASSERT_EQ(getpwuid(nobody_known), nullptr) << "the test needs a user id without an entry";
    write_file(path("bellwatchd.conf"), "R 1: true\n");
    chmod(dir_.c_str(), 0755);
    chmod(path("bellwatchd.conf").c_str(), 0644);
    chmod(modem_.state_file().c_str(), 0666);
    testproc::Options o = options();
    o.uid = nobody_known;
    pid_ = testproc::start(BELLWATCHD_BIN, {"-d", "-c", path("bellwatchd.conf"), modem_.device()}, o);
    ASSERT_TRUE(logged("bellwatchd: version 1.20 started by 54321 (uid 54321)\n")) << log();
    stop();
}

TEST_F(BellwatchdTest, InitialWaitIgnoresRingsButNotThePerRingCommand)
{
    start("R 1: echo fired >> " + path("pattern.out") + "\n", {"-t", "60", "-a", "echo ring >> " + path("ring.out")});
    kill(pid_, SIGUSR1);
    ASSERT_TRUE(logged("bellwatchd: ignored ring #1\n")) << log();
    EXPECT_TRUE(wait_for_text(path("ring.out"), "ring\n"));
    EXPECT_NE(log().find("bellwatchd: RESET. Wait 60 sec\n"), std::string::npos);
    stop();
}

TEST_F(BellwatchdTest, BlankPerRingCommandRunsNothing)
{
    start("R 1: true\n", {"-t", "0", "-a", "  \t "});
    kill(pid_, SIGUSR1);
    ASSERT_TRUE(logged("RING #1")) << log();
    EXPECT_EQ(log().find("running (per ring)"), std::string::npos);
    stop();
}

TEST_F(BellwatchdTest, DebouncerDropsCloseEvents)
{
    // Wide margins: the exact limits are in the unit test, here a loaded
    // machine may add some delay between a pulse and the daemon's wake-up.
    start("R 30: true\n", {"-t", "0", "-i", "1000"});
    EXPECT_TRUE(logged("; rings 1000 msec or less apart ignored\n"));
    std::this_thread::sleep_for(1500ms);
    ring();
    ASSERT_TRUE(logged("RING #1")) << log();
    ring();
    ASSERT_TRUE(logged("msec) - dumped")) << log();
    std::this_thread::sleep_for(2000ms);
    ring();
    ASSERT_TRUE(logged("RING #2")) << log();
    EXPECT_EQ(count_of(log(), "RING #"), 2);
    stop();
}

TEST_F(BellwatchdTest, ReloadReplacesPatternsAndSettings)
{
    std::string out = path("out");
    start("-a echo one >> " + out + "\nR 1: echo first >> " + out + "\n", {"-t", "0", "-e"});
    EXPECT_TRUE(logged("bellwatchd: disabling echo on modem device\n"));
    EXPECT_FALSE(modem_.echo_on());

    write_file(path("bellwatchd.conf"), "-a echo two >> " + out + "\nR 1: echo second >> " + out + "\n");
    int waits = modem_.waits();
    kill(pid_, SIGHUP);
    ASSERT_TRUE(logged("bellwatchd: HUP received: resetting\n")) << log();
    EXPECT_TRUE(logged("disabling echo on modem device", 2)) << "the device is opened anew";
    EXPECT_TRUE(modem_.wait_for_waits_above(waits)) << "a wait on the device opened anew";
    EXPECT_EQ(modem_.opens(), 2);
    ring();
    EXPECT_TRUE(wait_for_text(out, "second\n", 1, 5s)) << log();
    EXPECT_EQ(read_file(out), "two\nsecond\n");

    // Lines 1 to 6 apply, line 7 is wrong: the option lines take effect and
    // the patterns loaded before stay.
    const std::string kept = "bellwatchd: reload of " + path("bellwatchd.conf") + " failed, keeping the previous patterns\n";
    write_file(path("bellwatchd.conf"), "-a echo three >> " + out + "\n#\n\n-l 50\n\nR 1: echo third >> " + out +
                                            "\nR 7\nR 1: echo never\n");
    kill(pid_, SIGHUP);
    ASSERT_TRUE(logged("bellwatchd: error in config file, line 7 - ignoring the next lines\n" + kept)) << log();
    kill(pid_, SIGUSR1);
    ASSERT_TRUE(wait_for_text(out, "three\nsecond\n", 1, 5s)) << log();
    EXPECT_TRUE(logged("RING #2")) << "ring numbers go on across reloads";

    // Neither a missing file nor a directory in its place takes the patterns away.
    unlink(path("bellwatchd.conf").c_str());
    kill(pid_, SIGHUP);
    ASSERT_TRUE(logged("bellwatchd: cannot open config file " + path("bellwatchd.conf") + "\n" + kept)) << log();
    ASSERT_EQ(mkdir(path("bellwatchd.conf").c_str(), 0700), 0);
    kill(pid_, SIGHUP);
    ASSERT_TRUE(logged(kept, 3)) << log();
    ring();
    EXPECT_TRUE(wait_for_text(out, "second\n", 3, 5s)) << log();
    EXPECT_EQ(read_file(out), "two\nsecond\nthree\nsecond\nthree\nsecond\n");
    int status = stop(SIGQUIT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Started with every handled signal blocked, as a service manager or a shell
// can leave them, the daemon still reloads, rings and ends on its signals.
TEST_F(BellwatchdTest, InheritedBlockedSignalsAreHandled)
{
    std::string out = path("out");
    start("R 1: echo fired >> " + out + "\n", {"-t", "0"},
          [](testproc::Options &o) { o.blocked = {SIGALRM, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1}; });
    std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    unsigned long long blocked = std::stoull(status.substr(status.find("SigBlk:") + 7), nullptr, 16);
    EXPECT_EQ(blocked, 0u) << "the main loop waits with no signal held back";

    // A fresh wait after the reload, not the one the signal is ending: a ring
    // counted before the reopened device's first reading would not be news.
    int waits = modem_.waits();
    kill(pid_, SIGHUP);
    ASSERT_TRUE(logged("bellwatchd: HUP received: resetting\n")) << log();
    ASSERT_TRUE(modem_.wait_for_waits_above(waits)) << "back in the wait after the reload";
    for (int rings = 1; rings <= 2; rings++) {
        ring();
        ASSERT_TRUE(logged("RING #" + std::to_string(rings) + "\n")) << log();
        ASSERT_TRUE(wait_for_text(out, "fired\n", rings, 5s)) << log();
    }
    kill(pid_, SIGUSR1);
    ASSERT_TRUE(logged("RING #3\n")) << log();
    int end = stop(SIGINT);
    EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
}

// Each command's end is logged with its process id, so an administrator can
// see why a command did nothing.
TEST_F(BellwatchdTest, EachCommandsEndIsLogged)
{
    start("R 1: echo $$ > " + path("pattern.pid") + "; kill -9 $$\n",
          {"-t", "0", "-a", "echo $$ > " + path("ring.pid") + "; exit 3"});
    ring();
    ASSERT_TRUE(logged("killed by signal 9\n")) << log();
    ASSERT_TRUE(logged("exited with status 3\n")) << log();
    auto pid_in = [&](const std::string &file) { return std::stoi(read_file(path(file))); };
    EXPECT_TRUE(logged("bellwatchd: command " + std::to_string(pid_in("ring.pid")) + " exited with status 3\n"));
    EXPECT_TRUE(logged("bellwatchd: command " + std::to_string(pid_in("pattern.pid")) + " killed by signal 9\n"));
    stop();
}

TEST_F(BellwatchdTest, EndSignalsExitWithStatusZero)
{
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(signo);
        write_file(path("stderr"), "");
        start("R 1: true\n", {});
        int status = stop(signo);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(logged("bellwatchd: Exit\n"));
    }
}

TEST_F(BellwatchdTest, NoZombieAfterAHundredCommands)
{
    // Rings as SIGUSR1, each once the one before has been taken: rings from
    // the modem this close to the commands' ends would test the driver's
    // wait, not the collecting of children.
    start("R 60: true\n", {"-t", "0", "-l", "10", "-a", "exit 3"});
    for (int i = 1; i <= 100; i++) {
        kill(pid_, SIGUSR1);
        ASSERT_TRUE(logged("RING #" + std::to_string(i) + "\n")) << log();
    }
    ASSERT_TRUE(logged("running (per ring): exit 3", 100)) << log();
    std::pair<int, int> left;
    for (int tries = 0; tries < 500; tries++) {
        left = children_of(pid_);
        if (left.first == 0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(left.first, 0) << left.second << " zombies";
    stop();
}

TEST_F(BellwatchdTest, LostDeviceIsReopenedEveryThreeSeconds)
{
    start("R 60: true\n", {"-t", "0"});
    modem_.vanish();
    const std::string dev = modem_.device();
    ASSERT_TRUE(logged("bellwatchd: Input/output error - reopening " + dev + "\n")) << log();
    ASSERT_TRUE(logged("bellwatchd: error reopening " + dev + " (No such file or directory)\n")) << log();
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(logged("error reopening", 2, 6s)) << log();
    EXPECT_GE(std::chrono::steady_clock::now() - first, 2500ms);
    modem_.reappear();
    ASSERT_TRUE(modem_.wait_for_waiter(6s)) << log();
    ring();
    EXPECT_TRUE(logged("RING #1")) << log();
    stop();
}

// The pattern simulator against the real daemon: the same file and the same
// rings, played on the serial-driver double at the simulated times, must give
// the same log lines and start the same commands. The simulated start is a
// whole second; rings fall half-way through a second and timers expire well
// away from any ring, so the daemon's reading of its clock and the order of
// its timers cannot differ from the simulation's by a delay of the machine.
struct SideBySide {
    const char *name;
    std::string config;  // "OUT" stands for the file the commands write to
    std::vector<std::string> args;
    std::vector<double> rings;
};

bool starts_with(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }
bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// What the daemon logs that the simulator does not simulate.
bool about_the_daemon_itself(const std::string &line)
{
    return (starts_with(line, "version ") && contains(line, " started by ")) || line == "Exit" ||
           (starts_with(line, "command ") && (contains(line, " exited with status ") || contains(line, " killed by signal ")));
}

// The milliseconds between two events of a bouncing line are the machine's.
std::string without_debounce_msec(std::string line)
{
    const std::string start = "RI near (", end = " msec)";
    if (starts_with(line, start) && contains(line, end))
        line.replace(start.size(), line.find(end) - start.size(), "N");
    return line;
}

std::string with_out_file(std::string config, const std::string &out)
{
    for (size_t at = config.find("OUT"); at != std::string::npos; at = config.find("OUT", at + out.size()))
        config.replace(at, 3, out);
    return config;
}

TEST_F(BellwatchdTest, SimulatorAgreesWithTheDaemon)
{
    const SideBySide cases[] = {
        {"two patterns, the initial wait, a ring it ignores",
         "-t 2\nR 2: echo one >> OUT\nR 1-3 R 2: echo two >> OUT\n", {}, {3.5, 4.5, 7.5, 9.5}},
        {"debouncer, per-ring command, maximum wait, a ring that fits nothing, an unknown option",
         "-i 700\n-a echo ring >> OUT\n-x nonsense\nR 2-3 R 3: echo late >> OUT\n", {"-t", "0"},
         {1.5, 1.7, 5.5, 6.5, 8.5, 10.5}},
    };
    for (const SideBySide &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path("commands.out");
        write_file(out, "");
        write_file(path("stderr"), "");
        std::string config = with_out_file(c.config, out);

        write_file(path("sim.conf"), config);
        std::vector<std::string> sim_args{"-c", path("sim.conf")};
        sim_args.insert(sim_args.end(), c.args.begin(), c.args.end());
        for (double at : c.rings)
            sim_args.push_back(std::to_string(at));
        testproc::Options sim_options;
        sim_options.out = path("sim.out");
        write_file(sim_options.out, "");
        ASSERT_EQ(testproc::run(BELLWATCHD_SIM_BIN, sim_args, sim_options), 0);
        std::vector<std::string> expected, launches;
        double last_line_at = 0;
        std::istringstream sim(read_file(sim_options.out));
        for (std::string line; std::getline(sim, line);) {
            last_line_at = std::stod(line.substr(0, 7));
            std::string text = line.substr(9);
            if (text.rfind("launch: ", 0) == 0)
                launches.push_back(text.substr(8) + "\n");
            else
                expected.push_back(without_debounce_msec(text));
        }

        start(config, c.args);
        using WallClock = std::chrono::system_clock;
        auto zero = std::chrono::ceil<std::chrono::seconds>(WallClock::now());
        auto at = [&](double seconds) { return zero + std::chrono::microseconds(std::llround(seconds * 1e6)); };
        for (double ring_at : c.rings) {
            std::this_thread::sleep_until(at(ring_at));
            ring();
        }

        std::vector<std::string> seen;
        auto collect = [&] {
            seen.clear();
            std::istringstream daemon(log());
            for (std::string line; std::getline(daemon, line);) {
                std::string text = line.substr(std::string("bellwatchd: ").size());
                if (!about_the_daemon_itself(text))
                    seen.push_back(without_debounce_msec(text));
            }
            return seen.size() >= expected.size();
        };
        auto limit = at(last_line_at + 10);
        while (!collect() && WallClock::now() < limit)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(seen, expected) << "the daemon's log:\n" << log() << "the simulation:\n" << read_file(sim_options.out);

        // The commands the simulation names are the ones the daemon ran.
        ASSERT_TRUE(wait_for_text(out, "\n", static_cast<int>(launches.size()))) << read_file(out);
        std::vector<std::string> ran;
        std::istringstream commands(read_file(out));
        for (std::string line; std::getline(commands, line);)
            ran.push_back("echo " + line + " >> " + out + "\n");
        std::sort(ran.begin(), ran.end());
        std::sort(launches.begin(), launches.end());
        EXPECT_EQ(ran, launches);
        stop();
    }
}

// A port that opens but whose wait fails at once: the first failure reopens
// it at once, the next ones every 3 seconds, not as fast as the machine can.
TEST_F(BellwatchdTest, PortThatCannotWaitIsReopenedEveryThreeSeconds)
{
    start("R 60: true\n", {"-t", "0", "-l", "10"});
    modem_.set_wait_fails(true);
    const std::string failed = "bellwatchd: Invalid argument - reopening " + modem_.device() + "\n";
    ASSERT_TRUE(logged(failed, 2)) << log();
    int opens = modem_.opens();
    std::this_thread::sleep_for(4s);
    EXPECT_LE(modem_.opens() - opens, 2) << "reopened once every 3 seconds at most";
    EXPECT_LE(count_of(log(), failed), 4) << log();

    modem_.set_wait_fails(false);
    ASSERT_TRUE(modem_.wait_for_waiter(8s)) << log();
    ring();
    EXPECT_TRUE(logged("RING #1")) << log();
    stop();
}

}  // namespace
