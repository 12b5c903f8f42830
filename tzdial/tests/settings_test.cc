// The clock and time-server settings files through their functions. The
// functions keep their fixed system paths, so this program runs inside a
// private mount namespace with throw-away layers over /etc and /var/tmp.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clockfile.h"
#include "progname.h"
#include "replacefile.h"
#include "systemrecords.h"
#include "timeserver.h"

namespace fs = std::filesystem;

namespace {

// The four resync script locations, one per cron period. The save tests expect at most the script
// for the chosen period to exist afterwards.
const char *const CRON_SCRIPTS[] = {"/etc/cron.hourly/timeresync", "/etc/cron.daily/timeresync",
                                    "/etc/cron.weekly/timeresync", "/etc/cron.monthly/timeresync"};
// The exact content the save is expected to give the installed resync script, compared byte for
// byte.
const std::string RESYNC_SCRIPT =
    "#!/bin/sh\n\nif [ -x /etc/rc.d/init.d/vxsync ]; then /etc/rc.d/init.d/vxsync start; fi;\n";

// Truncates and writes in binary mode, so embedded NULs and CR bytes reach the file unchanged. The
// temporary stream is flushed and closed at the end of the statement, before the code under test
// reads the file.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Copies the whole file through its stream buffer, so every byte, including NULs and a missing
// final newline, takes part in the comparison.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture for every settings test. The code under test uses fixed paths and process globals, so
// SetUp has to restore both before each test.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only ever inside the private namespace: the test program refuses to
        // run where these paths are the machine's own (see main below).
        fs::create_directories("/etc/sysconfig");
        // Uses remove_all rather than remove, because some tests leave a folder at the clock path
        // or a folder with content at the temporary network name.
        fs::remove_all(CLOCK_FILE);
        fs::remove_all(NETWORK_FILE);
        fs::remove_all(NETWORK_TEMP);
        for (const char *dir : {"/etc/cron.hourly", "/etc/cron.daily", "/etc/cron.weekly",
                                "/etc/cron.monthly"})
            fs::create_directories(dir);
        // Every script is removed, so a test can tell which one a save installed.
        for (const char *script : CRON_SCRIPTS)
            fs::remove(script);
        // The expected messages below begin with this name followed by a colon.
        progName = "tzdial";
        // These are the defaults the tests rely on when a file holds no key: not used at boot,
        // type 1 (which the save writes as ntp), and no host or resync period.
        using_timeserver = 0;
        timeserver_type = 1;
        setTimeServerString(&timeserver_host, nullptr);
        setTimeServerString(&timeserver_resync, nullptr);
    }
};

// One clock-file case: the file text, the expected return value, the expected utc and arc flags,
// and the exact stderr text.
struct ClockCase {
    const char *content;
    int result;
    int utc;
    int arc;
    const char *message;
};

TEST_F(SettingsFiles, ReadsClockFileLineByLine)
{
    // The values yes, true and 1 count as true in any case, with surrounding spaces or inside
    // double quotes; on, 0, empty and single-quoted values do not, and neither does text such as a
    // hash after the value. CLOCKMODE sets both flags from its value, so lowercase gmt clears
    // both, and a later UTC line overrides it.
    const ClockCase cases[] = {
        {"  UTC=yes  \n", 0, 1, 0, ""},
        {"UTC=TRUE\n", 0, 1, 0, ""},
        {"UTC=Yes\n", 0, 1, 0, ""},
        {"UTC=1\nARC=true\n", 0, 1, 1, ""},
        {"UTC=on\n", 0, 0, 0, ""},
        {"UTC=0\n", 0, 0, 0, ""},
        {"UTC=\n", 0, 0, 0, ""},
        {"UTC=\"true\"\n", 0, 1, 0, ""},
        {"UTC=true\"\n", 0, 0, 0, ""},
        {"UTC='true'\n", 0, 0, 0, ""},
        {"CLOCKMODE=GMT\n", 0, 1, 0, ""},
        {"ARC=yes\nCLOCKMODE=ARC\n", 0, 0, 1, ""},
        {"UTC=true\nARC=true\nCLOCKMODE=gmt\n", 0, 0, 0, ""},
        {"CLOCKMODE=GMT\nUTC=false\n", 0, 0, 0, ""},
        {"# UTC=true\n\n   \n\t# comment\nUTC=true # not a comment\n", 0, 0, 0, ""},
        {"UTC=true", 0, 1, 0, ""},
        {"UTC=\"\"\n", 0, 0, 0, ""},
        {"# one\n\nUTC=\"true\n", 1, 0, 0,
         "tzdial: mismatched quotes on line 3 in /etc/sysconfig/clock\n"},
        {"UTC=\"\n", 1, 0, 0, "tzdial: mismatched quotes on line 1 in /etc/sysconfig/clock\n"},
        {"# one\n\nutc=true\n", 1, 0, 0, "tzdial: line 3 unexpected in /etc/sysconfig/clock:\n"},
        {"UTC=true\nUTC =true\n", 1, 1, 0, "tzdial: line 2 unexpected in /etc/sysconfig/clock:\n"},
        {"ZONE=Europe/Berlin\n", 1, 0, 0, "tzdial: line 1 unexpected in /etc/sysconfig/clock:\n"},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(CLOCK_FILE, c.content);
        // Seven is no valid flag value, so every case, failing ones included, shows that
        // readConfigFile writes both fields, either cleared or holding only what earlier lines
        // set.
        ClockFlags flags{7, 7};
        testing::internal::CaptureStderr();
        // An opened but unclosed double quote gives status 1, with a line number that counts blank
        // and comment lines. A lowercase key, a space before the equals sign or an unknown key is
        // reported as unexpected.
        int result = readConfigFile(&flags);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(flags.utc, c.utc);
        EXPECT_EQ(flags.arc, c.arc);
    }
}

TEST_F(SettingsFiles, LongClockLinesCountAsSeveralLines)
{
    // 248 characters per read: the second piece of this line is line 2.
    writeFile(CLOCK_FILE, "# " + std::string(300, 'x') + "\nUTC=true\nbad\n");
    ClockFlags flags{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(readConfigFile(&flags), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tzdial: line 2 unexpected in /etc/sysconfig/clock:\n");
}

TEST_F(SettingsFiles, MissingOrUnreadableClockFile)
{
    // The flags start set, so the test shows that a missing file clears both and counts as success
    // with no message.
    ClockFlags flags{1, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(readConfigFile(&flags), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(flags.utc, 0);
    EXPECT_EQ(flags.arc, 0);

    // The relative target resolves to the link itself, so opening fails with a loop error and the
    // function returns 1.
    fs::create_symlink("clock", CLOCK_FILE);  // a loop: opening fails
    testing::internal::CaptureStderr();
    EXPECT_EQ(readConfigFile(&flags), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tzdial: cannot open /etc/sysconfig/clock: Too many levels of symbolic links\n");
    fs::remove(CLOCK_FILE);

    // Neither a folder, a FIFO nor a device holds the start or yields lines.
    const struct {
        const char *what;
        void (*make)();
        const char *reason;
    } unreadable[] = {
        {"folder", [] { fs::create_directory(CLOCK_FILE); }, "Is a directory"},
        {"FIFO", [] { ASSERT_EQ(mkfifo(CLOCK_FILE, 0644), 0); }, "Not a regular file"},
        {"endless device", [] { fs::create_symlink("/dev/zero", CLOCK_FILE); },
         "Not a regular file"},
    };
    // Unlike the loop, these open, but they are refused as unreadable: the function reports them
    // yet returns 0, with both flags cleared.
    for (const auto &c : unreadable) {
        SCOPED_TRACE(c.what);
        c.make();
        // The flags are reset on every round, so the clearing is shown for each kind of file.
        flags = {1, 1};
        testing::internal::CaptureStderr();
        EXPECT_EQ(readConfigFile(&flags), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("tzdial: cannot read /etc/sysconfig/clock: ") + c.reason + "\n");
        EXPECT_EQ(flags.utc, 0);
        EXPECT_EQ(flags.arc, 0);
        fs::remove(CLOCK_FILE);
    }
}

// The old content, comments and unknown keys included, is discarded; the file holds only the two
// keys in this order.
TEST_F(SettingsFiles, WritesExactlyTwoClockLines)
{
    writeFile(CLOCK_FILE, "# old\nCLOCKMODE=\"ARC\"\nZONE=x\n");
    ClockFlags flags{1, 0};
    writeClockFile(&flags);
    EXPECT_EQ(readFile(CLOCK_FILE), "UTC=true\nARC=false\n");
    // Nineteen bytes: UTC=true plus a newline is 9 and ARC=false plus a newline is 10, so nothing
    // trails the second line.
    EXPECT_EQ(readFile(CLOCK_FILE).size(), 19u);
    flags = {0, 1};
    writeClockFile(&flags);
    EXPECT_EQ(readFile(CLOCK_FILE), "UTC=false\nARC=true\n");
}

// Temporary files of the clock file left behind in its folder.
std::vector<std::string> strayTemporaries()
{
    std::vector<std::string> stray;
    for (const auto &entry : fs::directory_iterator("/etc/sysconfig")) {
        // rfind at position 0 is a prefix test, so any name starting with .clock counts, which
        // covers the temporary names beside the clock file.
        if (entry.path().filename().string().rfind(".clock", 0) == 0)
            stray.push_back(entry.path().filename());
    }
    return stray;
}

TEST_F(SettingsFiles, ClockWriteKeepsModeAndLinkedFile)
{
    writeFile(CLOCK_FILE, "UTC=false\n");
    // The test expects this 0600 mode to survive the rewrite.
    chmod(CLOCK_FILE, 0600);
    ClockFlags flags{1, 0};
    writeClockFile(&flags);
    EXPECT_EQ(fs::status(CLOCK_FILE).permissions(), fs::perms(0600));

    // A clock file that is a link is updated where it lives.
    fs::remove(CLOCK_FILE);
    // The link target is relative, so it resolves inside /etc/sysconfig. The write must change
    // clock.real and leave the link in place.
    writeFile("/etc/sysconfig/clock.real", "UTC=false\n");
    fs::create_symlink("clock.real", CLOCK_FILE);
    writeClockFile(&flags);
    EXPECT_TRUE(fs::is_symlink(CLOCK_FILE));
    EXPECT_EQ(readFile("/etc/sysconfig/clock.real"), "UTC=true\nARC=false\n");
    fs::remove("/etc/sysconfig/clock.real");
    fs::remove(CLOCK_FILE);
}

TEST_F(SettingsFiles, ClockWriteFailureEndsTheProgramAndLeavesNoTemporary)
{
    ClockFlags flags{1, 0};
    fs::create_directory(CLOCK_FILE);
    // A death test: the call runs in a child, which must exit with status 2 and print exactly this
    // line, because the folder at the clock path makes creating the file fail.
    EXPECT_EXIT(writeClockFile(&flags), testing::ExitedWithCode(2),
                "^tzdial: failed to make /etc/sysconfig/clock: Is a directory\n$");
    // The failure leaves the folder as it was and no .clock temporary behind.
    EXPECT_TRUE(fs::is_directory(CLOCK_FILE));
    EXPECT_EQ(strayTemporaries(), std::vector<std::string>{});
}

TEST_F(SettingsFiles, ReadsTimeServerKeys)
{
    // ATBOOT takes yes in any case and 1, but not true. TYPE gives 1 only for lowercase ntp and 0
    // otherwise. Host and resync values are kept raw, with quotes and spaces. A commented or
    // indented key is ignored, and a key line without an equals sign returns -1 while later lines
    // go unapplied.
    struct Case {
        const char *content;
        int result;
        int used;
        int type;
        const char *host;
        const char *resync;
    } cases[] = {
        {"TIMESERVERATBOOT=YES\nTIMESERVERTYPE=rdate\n", 0, 1, 0, nullptr, nullptr},
        {"TIMESERVERATBOOT=1\nTIMESERVERTYPE=ntp\n", 0, 1, 1, nullptr, nullptr},
        {"TIMESERVERATBOOT=true\nTIMESERVERTYPE=NTP\n", 0, 0, 0, nullptr, nullptr},
        {"TIMESERVERHOST=\"a b\"\nTIMESERVERRESYNC=(none)\n", 0, 0, 1, "\"a b\"", "(none)"},
        {"TIMESERVERHOST= x=y \nTIMESERVERRESYNC=daily", 0, 0, 1, " x=y ", "daily"},
        {"# TIMESERVERHOST=a\n TIMESERVERHOST=b\nHOSTNAME=c\n\nTIMESERVERHOSTX=d\n", 0, 0, 1, "d",
         nullptr},
        {"TIMESERVERHOST=a\nTIMESERVERRESYNC\nTIMESERVERATBOOT=yes\n", -1, 0, 1, "a", nullptr},
        // CR LF line ends read as plain ones; only the one CR before the end goes.
        {"TIMESERVERATBOOT=yes\r\nTIMESERVERTYPE=ntp\r\nTIMESERVERHOST=a\r\r\n"
         "TIMESERVERRESYNC=daily\r",
         0, 1, 1, "a\r", "daily"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        // A TEST_F gets one automatic SetUp; calling it again resets the globals and removes the
        // network file before each case.
        SetUp();
        writeFile(NETWORK_FILE, c.content);
        EXPECT_EQ(getTimeServerSettings(), c.result);
        EXPECT_EQ(using_timeserver, c.used);
        EXPECT_EQ(timeserver_type, c.type);
        EXPECT_STREQ(timeserver_host, c.host);
        EXPECT_STREQ(timeserver_resync, c.resync);
    }
    SetUp();
    EXPECT_EQ(getTimeServerSettings(), -1);  // no network file: defaults stay
    EXPECT_EQ(timeserver_type, 1);
    EXPECT_EQ(timeserver_host, nullptr);
}

TEST_F(SettingsFiles, SaveRewritesKeysAndInstallsOneScript)
{
    writeFile(NETWORK_FILE,
              "NETWORKING=yes\n# TIMESERVER comment\n  TIMESERVERHOST=old\nTIMESERVERATBOOT=1\n"
              "HOSTNAME=box\n");
    // Despite this 0600, the test expects 0644 afterwards under umask 022.
    chmod(NETWORK_FILE, 0600);
    writeFile(CRON_SCRIPTS[0], "old");
    writeFile(CRON_SCRIPTS[2], "old");
    // A link left at the temporary name must not be written through.
    fs::create_symlink("/etc/sysconfig/victim", NETWORK_TEMP);
    // Reading sets using_timeserver from the ATBOOT=1 line, so the save writes yes; the type stays
    // at its default 1, written as ntp.
    ASSERT_EQ(getTimeServerSettings(), 0);
    setTimeServerString(&timeserver_host, "\"time.example.org\"");
    setTimeServerString(&timeserver_resync, "daily");
    // A fixed umask makes the expected 0644 and 0755 modes independent of the runner's umask.
    mode_t oldMask = umask(022);
    EXPECT_EQ(saveTimeServerSettings(), 0);
    umask(oldMask);
    // Every line mentioning TIMESERVER is dropped, including the comment and the indented key. The
    // kept lines stay in order and the four keys follow in a fixed order.
    EXPECT_EQ(readFile(NETWORK_FILE),
              "NETWORKING=yes\nHOSTNAME=box\nTIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\n"
              "TIMESERVERHOST=\"time.example.org\"\nTIMESERVERRESYNC=daily\n");
    EXPECT_EQ(fs::status(NETWORK_FILE).permissions(), fs::perms(0644));
    // The link at the temporary name was not followed: its target was never created, and the name
    // itself is gone.
    EXPECT_FALSE(fs::exists("/etc/sysconfig/victim"));
    EXPECT_FALSE(fs::exists(NETWORK_TEMP));
    // Only the daily script exists; the hourly and weekly ones written as old beforehand are
    // removed.
    for (const char *script : CRON_SCRIPTS)
        EXPECT_EQ(fs::exists(script), script == std::string(CRON_SCRIPTS[1])) << script;
    EXPECT_EQ(readFile(CRON_SCRIPTS[1]), RESYNC_SCRIPT);
    EXPECT_EQ(fs::status(CRON_SCRIPTS[1]).permissions(), fs::perms(0755));
}

TEST_F(SettingsFiles, SaveWithoutPeriodWritesNoneAndNoScript)
{
    // A null period is written as (none). The values (none) and uppercase DAILY are written as
    // given and match no script. In each round the existing monthly script is removed.
    for (const char *period : {(const char *)nullptr, "(none)", "DAILY"}) {
        SCOPED_TRACE(period ? period : "null");
        writeFile(NETWORK_FILE, "NETWORKING=yes");
        writeFile(CRON_SCRIPTS[3], "old");
        setTimeServerString(&timeserver_resync, period);
        // An empty host and type 0 give an empty TIMESERVERHOST and rdate. Since using_timeserver
        // is 0 from SetUp, the save writes no, and the missing final newline of the kept line is
        // added.
        setTimeServerString(&timeserver_host, "");
        timeserver_type = 0;
        EXPECT_EQ(saveTimeServerSettings(), 0);
        EXPECT_EQ(readFile(NETWORK_FILE),
                  std::string("NETWORKING=yes\nTIMESERVERATBOOT=no\nTIMESERVERTYPE=rdate\n"
                              "TIMESERVERHOST=\nTIMESERVERRESYNC=") +
                      (period ? period : "(none)") + "\n");
        for (const char *script : CRON_SCRIPTS)
            EXPECT_FALSE(fs::exists(script)) << script;
    }
}

TEST_F(SettingsFiles, SaveFailsAtFilterStepAndKeepsNetworkFile)
{
    setTimeServerString(&timeserver_resync, "daily");
    // Without a network file the save fails and does not create one.
    EXPECT_EQ(saveTimeServerSettings(), -1);  // no network file
    EXPECT_FALSE(fs::exists(NETWORK_FILE));
    // An empty file and one holding only time-server keys also fail, keeping the content byte for
    // byte and leaving no temporary. No script is installed even though the period is daily.
    for (const char *content : {"", "TIMESERVERHOST=a\nTIMESERVERATBOOT=yes\n"}) {
        writeFile(NETWORK_FILE, content);
        EXPECT_EQ(saveTimeServerSettings(), -1);
        EXPECT_EQ(readFile(NETWORK_FILE), content);
        EXPECT_FALSE(fs::exists(NETWORK_TEMP));
    }
    for (const char *script : CRON_SCRIPTS)
        EXPECT_FALSE(fs::exists(script)) << script;
}

TEST_F(SettingsFiles, SaveFailsWhenTemporaryOrScriptCannotBeMade)
{
    writeFile(NETWORK_FILE, "HOSTNAME=box\n");
    // A folder with content sits at the temporary name; the save must fail and leave the network
    // file untouched.
    fs::create_directories(std::string(NETWORK_TEMP) + "/busy");
    EXPECT_EQ(saveTimeServerSettings(), -1);
    EXPECT_EQ(readFile(NETWORK_FILE), "HOSTNAME=box\n");
    fs::remove_all(NETWORK_TEMP);

    // The script is made before the network file is replaced: without its
    // folder, neither changes, and no new file is left beside the old one.
    fs::remove_all("/etc/cron.weekly");
    setTimeServerString(&timeserver_resync, "weekly");
    EXPECT_EQ(saveTimeServerSettings(), -1);
    EXPECT_EQ(readFile(NETWORK_FILE), "HOSTNAME=box\n");
    EXPECT_FALSE(fs::exists(NETWORK_TEMP));
    for (const auto &entry : fs::directory_iterator("/etc/sysconfig"))
        EXPECT_EQ(entry.path().filename().string().find(".tzdial-"), std::string::npos)
            << entry.path();
}

TEST_F(SettingsFiles, LineWithNulIsNoKeyLine)
{
    // Without the NUL test the host line below would read as "a".
    const char text[] = "TIMESERVERHOST=a\0b\nTIMESERVERATBOOT=yes\0\nTIMESERVERRESYNC=daily\n"
                        "\0\0\0\n";
    // sizeof text - 1 drops only the NUL the literal appends and keeps the embedded ones, which
    // constructing from a plain const char pointer would stop at.
    writeFile(NETWORK_FILE, std::string(text, sizeof text - 1));
    // Lines holding a NUL are not read as key lines, so the host and ATBOOT keep their defaults,
    // while the resync line after them is still read.
    EXPECT_EQ(getTimeServerSettings(), 0);
    EXPECT_EQ(timeserver_host, nullptr);
    EXPECT_EQ(using_timeserver, 0);
    EXPECT_STREQ(timeserver_resync, "daily");
}

TEST_F(SettingsFiles, AdjtimeKeepsItsCalibrationAndTakesTheMode)
{
    // A missing or empty file gets default first two lines. An existing file keeps its first two
    // lines, a missing second line becomes 0, the third becomes UTC or LOCAL, later lines are
    // kept, and a final newline is added where missing.
    struct Case {
        std::optional<std::string> old;
        bool utc;
        const char *expected;
    } cases[] = {
        {std::nullopt, true, "0.0 0 0.0\n0\nUTC\n"},
        {"", false, "0.0 0 0.0\n0\nLOCAL\n"},
        {"0.1 1700000000 0.0\n1700000000\nUTC\n", false, "0.1 1700000000 0.0\n1700000000\nLOCAL\n"},
        {"0.1 5 0.0\n5\nLOCAL", true, "0.1 5 0.0\n5\nUTC\n"},
        {"0.1 5 0.0\n", true, "0.1 5 0.0\n0\nUTC\n"},
        {"0.1 5 0.0\n5\nLOCAL\n# kept\n", true, "0.1 5 0.0\n5\nUTC\n# kept\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old ? *c.old : "(no file)");
        // An empty optional stands for a missing file, which is distinct from an empty one.
        std::optional<std::string_view> old;
        if (c.old)
            old = *c.old;
        EXPECT_EQ(adjtimeContent(old, c.utc), c.expected);
    }
}

TEST_F(SettingsFiles, LeftoversOfEndedRunsAloneAreRemoved)
{
    // The child exits at once and is reaped, so its pid names a process that has ended.
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string folder = "/etc/sysconfig/";
    const std::string endedRun = ".clock.tzdial-" + std::to_string(ended) + "-0";
    // The parent of this process is still running, so a leftover carrying its pid belongs to a
    // live run and must stay.
    const std::string goingRun = ".clock.tzdial-" + std::to_string(getppid()) + "-3";
    // Also kept are a non-numeric pid, a name without the counter part, a temporary of another
    // file, and an unrelated name.
    const std::string kept[] = {goingRun, ".clock.tzdial-x-0", ".clock.tzdial-12",
                                ".network.tzdial-" + std::to_string(ended) + "-0", "clock~"};
    writeFile(folder + endedRun, "UTC=true\n");
    for (const std::string &name : kept)
        writeFile(folder + name, "");
    const std::string endedFolder = ".clock.tzdial-" + std::to_string(ended) + "-1";
    // A folder named like an ended run's leftover is kept; only the file of that form is removed.
    fs::create_directory(folder + endedFolder);

    removeLeftoverTemporaries(CLOCK_FILE);
    EXPECT_FALSE(fs::exists(folder + endedRun));
    for (const std::string &name : kept)
        EXPECT_TRUE(fs::exists(folder + name)) << name;
    EXPECT_TRUE(fs::is_directory(folder + endedFolder));
    for (const std::string &name : kept)
        fs::remove(folder + name);
    fs::remove(folder + endedFolder);
}

// True when path is an overlay mount point of this process's namespace,
// as nsrun sets it up.
bool isThrowAwayLayer(const std::string &path)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // The mountinfo fields are mount ID, parent ID, major:minor, root and mount point; only
        // the fifth is compared.
        fields >> id >> parent >> device >> root >> mountPoint;
        // The filesystem type follows the separating dash, and an upperdir option marks a writable
        // layer, so a read-only overlay does not count.
        if (mountPoint == path && line.find(" - overlay ") != std::string::npos &&
            line.find("upperdir=") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// Both /etc and /var/tmp must be such layers before gtest starts. The threadsafe death-test style
// re-executes this program for each death test, so the child runs the same check inside the
// inherited namespace.
int main(int argc, char **argv)
{
    // The fixed paths are the machine's own unless the test runner put this
    // program into a private namespace with writable layers over them.
    if (!isThrowAwayLayer("/etc") || !isThrowAwayLayer("/var/tmp")) {
        fprintf(stderr, "run through nsrun (see tests/CMakeLists.txt); refusing to touch /etc\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    return RUN_ALL_TESTS();
}
