// Parts of the daemon that are plain functions: option order, the debouncer,
// the logger's destinations and error texts, and the timer's stale expiries.
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child_process.h"
#include "handlers.h"
#include "logger.h"
#include "modem.h"
#include "ringsm.h"
#include "settings.h"

namespace {

// The fixture puts every global setting back before each test, because the daemon keeps its
// options in globals that one test would otherwise leave set for the next.
class Daemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // fill_blocked_sigs runs before set_defaults, so the defaults are applied after whatever
        // it sets up.
        fill_blocked_sigs();
        set_defaults();
        debug = 1;  // messages to standard error, where the test reads them
        // 100 is at least every verbosity these tests use, so no message is held back by level
        // unless a test lowers it.
        loglevel = 100;
        // 0 turns the debouncer off, so every ring event is taken, as
        // DebouncerOffTakesEveryEventAndLogsNothing shows.
        ignore_msec = 0;
        // 0 lets a 'd' option take effect, as ForegroundLineAfterDetachingIsIgnored shows.
        detached = 0;
        check_only = 0;
    }
};

// The lambdas passed here capture nothing, so they convert to a plain function pointer; standard
// error is captured only while the callback runs.
std::string logged(void (*what)())
{
    ::testing::internal::CaptureStderr();
    what();
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(Daemon, DebouncerMeasuresFromThePreviousEventDroppedOrNot)
{
    ignore_msec = 500;
    struct timeval last = {100, 0};
    struct Event {
        long sec, usec;
        int dropped;
        const char *message;
    };
    // Each gap is measured from the previous event, whether that event was dropped or not,
    // starting at 100.0: 100.3 is 300 ms later and dropped; 100.7 is 400 ms and dropped; 101.2 is
    // exactly 500 ms and still dropped; 101.701 is 501 ms and taken without a message; 101.701999
    // is 0.999 ms later and shows as 0 msec.
    const Event events[] = {
        {100, 300000, 1, "bellwatchd: RI near (300 msec) - dumped\n"},
        {100, 700000, 1, "bellwatchd: RI near (400 msec) - dumped\n"},
        {101, 200000, 1, "bellwatchd: RI near (500 msec) - dumped\n"},
        {101, 701000, 0, ""},
        {101, 701999, 1, "bellwatchd: RI near (0 msec) - dumped\n"},
    };
    for (const Event &e : events) {
        ::testing::internal::CaptureStderr();
        int dropped = ring_too_near_at(&last, timeval{e.sec, e.usec});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), e.message);
        EXPECT_EQ(dropped, e.dropped) << e.sec << "." << e.usec;
        // The stored time becomes the event time after every call, including calls for dropped
        // events.
        EXPECT_EQ(last.tv_sec, e.sec);
        EXPECT_EQ(last.tv_usec, e.usec);
    }
}

TEST_F(Daemon, DebouncerOffTakesEveryEventAndLogsNothing)
{
    struct timeval last = {100, 0};
    ::testing::internal::CaptureStderr();
    // With the debouncer off the stored time is left as it was, 100 seconds.
    EXPECT_EQ(ring_too_near(&last), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(last.tv_sec, 100);
}

TEST_F(Daemon, ErrorTextReplacesTheMarkOnlyInTheFormat)
{
    std::string out = logged([] {
        errno = ENOENT;
        // Only a doubled %%m in the format becomes the error text; %m inside an argument string
        // stays literal, as do the % signs in the second message's argument.
        log_line(LOG_ERR, 1, "error reopening %s (%%m)", "/tmp/ttyX%m");
        log_line(LOG_INFO, 1, "launching: %s", "printf '%s %d %m' 100%");
    });
    EXPECT_EQ(out, "bellwatchd: error reopening /tmp/ttyX%m (No such file or directory)\n"
                   "bellwatchd: launching: printf '%s %d %m' 100%\n");
}

TEST_F(Daemon, LoggerKeepsErrno)
{
    ::testing::internal::CaptureStderr();
    errno = EBADF;
    // Callers can log an error and still read the errno that caused it.
    log_line(LOG_ERR, 10, "%%m - reopening %s", "/dev/x");
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bellwatchd: Bad file descriptor - reopening /dev/x\n");
}

TEST_F(Daemon, VerbosityAgainstLogLevel)
{
    struct Case {
        int level;
        std::string expected;
    };
    // A message appears when its verbosity is at most the level: level 0 passes the two
    // verbosity-0 lines, 10 also passes "ten", and -1 suppresses everything, including the
    // LOG_STDERR line.
    for (const Case &c : {Case{0, "bellwatchd: zero\nbellwatchd: always\n"}, Case{-1, ""},
                          Case{10, "bellwatchd: zero\nbellwatchd: ten\nbellwatchd: always\n"}}) {
        loglevel = c.level;
        std::string out = logged([] {
            log_line(LOG_ERR, 0, "zero");
            log_line(LOG_INFO, 10, "ten");
            log_line(LOG_DEBUG, 100, "hundred");
            log_line(LOG_STDERR, 0, "always");
        });
        EXPECT_EQ(out, c.expected) << "level " << c.level;
    }
}

TEST_F(Daemon, StderrPriorityIgnoresTheForegroundFlag)
{
    // debug 0 would keep ordinary messages off standard error, but a LOG_STDERR message still goes
    // there.
    debug = 0;
    std::string out = logged([] { log_line(LOG_STDERR, 0, "error in config file, line %d", 7); });
    EXPECT_EQ(out, "bellwatchd: error in config file, line 7\n");
}

TEST_F(Daemon, LongMessagesAreCutAt511Characters)
{
    std::string out = logged([] { log_line(LOG_INFO, 1, "launching: %s", std::string(600, 'c').c_str()); });
    // "launching: " is 11 characters, so 500 of the 600 c's fit in 511; the "bellwatchd: " prefix
    // and the newline are not counted in the cut.
    EXPECT_EQ(out, "bellwatchd: launching: " + std::string(511 - 11, 'c') + "\n");
}

TEST_F(Daemon, StateMachineMessagesPassThroughUnformatted)
{
    // The state machine's logger takes a printf-style format and arguments, and the output is the
    // formatted text with the usual prefix.
    std::string out = logged([] { ringsm_logger(10, "seq %d: %ld IN [%ld->%ld]", 0, 3L, 2L, 4L); });
    EXPECT_EQ(out, "bellwatchd: seq 0: 3 IN [2->4]\n");
}

TEST_F(Daemon, SettingsComeFromDefaultsCommandLineDeviceArgumentThenFile)
{
    loglevel = 1;
    char *argv[] = {const_cast<char *>("bellwatchd"), const_cast<char *>("-l"), const_cast<char *>("5"),
                    const_cast<char *>("-m"), const_cast<char *>("/dev/a"), const_cast<char *>("-t"),
                    const_cast<char *>("4"), const_cast<char *>("/dev/b"), const_cast<char *>("/dev/c"), nullptr};
    // getopt resumes from optind, so it is set back to 1 in case earlier parsing advanced it.
    optind = 1;
    // The count 9 leaves out the closing nullptr; the first positional argument, /dev/b, replaces
    // the -m device.
    read_cmdline(9, argv);
    EXPECT_EQ(loglevel, 5);
    EXPECT_STREQ(modem_dev, "/dev/b");
    EXPECT_EQ(initime, 4);
    EXPECT_STREQ(cfgfile, "/etc/bellwatchd.conf");

    testproc::TempDir dir("bellwatchd-units");
    std::string path = dir.path() + "/bellwatchd.conf";
    // -c, -n, -h and -? leave cfgfile and check_only unchanged; the unknown -Q is logged with its
    // line number; -i ignores the spaces around 250; -a keeps the inner double space and the
    // trailing space.
    testproc::write_file(path, "-l 20\n-m /dev/file\n-c /elsewhere\n-n\n-h\n-?\n-Q x\n-i  250 \n-a   echo  ring \n");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ringsm_read_config(path.c_str(), handle_option), 0);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loglevel, 20);
    EXPECT_STREQ(modem_dev, "/dev/file");
    EXPECT_STREQ(cfgfile, "/etc/bellwatchd.conf");
    EXPECT_EQ(check_only, 0);
    EXPECT_EQ(ignore_msec, 250);
    EXPECT_STREQ(rngcmd, "echo  ring ");
    EXPECT_EQ(out, "bellwatchd: option Q error in conf file, line 7 - ignoring\n") << "-c, -n, -h and -? pass silently";
    // Releases the table that reading the file built.
    ringsm_free();
}

TEST_F(Daemon, UnknownOptionLetterInTheFileIsLoggedAndSkipped)
{
    std::string out = logged([] { handle_option('Q', "x", 7); });
    EXPECT_EQ(out, "bellwatchd: option Q error in conf file, line 7 - ignoring\n");
}

TEST_F(Daemon, ForegroundLineAfterDetachingIsIgnored)
{
    debug = 0;
    loglevel = 1;
    detached = 1;
    // While detached, 'd' changes neither debug nor the level; once attached, it sets debug and
    // raises the level to 100.
    handle_option('d', "", 3);
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(loglevel, 1);
    detached = 0;
    handle_option('d', "", 3);
    EXPECT_EQ(debug, 1);
    EXPECT_EQ(loglevel, 100);
}

TEST_F(Daemon, SettingTheTimerDiscardsAnExpiryThatFellDueMeanwhile)
{
    sigset_t alarm_only, previous, pending;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    // SIGALRM is blocked so that the raised signal stays pending instead of being delivered.
    sigprocmask(SIG_BLOCK, &alarm_only, &previous);  // as inside a handler
    raise(SIGALRM);
    sigpending(&pending);
    ASSERT_EQ(sigismember(&pending, SIGALRM), 1);
    // Setting the timer clears the already pending expiry, so a stale alarm cannot end the new
    // wait early.
    arm_alarm(30);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGALRM), 0);
    // The timer is cancelled before the mask is restored, so no alarm arrives once SIGALRM is
    // unblocked.
    arm_alarm(0);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
