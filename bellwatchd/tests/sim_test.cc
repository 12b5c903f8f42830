// bellwatchd-sim on its own: the simulated times of a call, and how it
// refuses what it cannot replay. Its agreement with the real daemon is tested
// beside the daemon (daemon_test.cc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

// Each test gets its own temporary folder, and each run truncates the two capture files first, so
// out() and err() always hold only the latest run's output.
class SimTest : public ::testing::Test {
protected:
    // temp_ is declared before dir_, so it is built first and its path is ready to copy here.
    SimTest() : temp_("bellwatchd-sim"), dir_(temp_.path()) {}

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Returns the simulator's exit code, which the tests compare with 0 for success and 1 for a
    // refusal.
    int run(const std::vector<std::string> &args)
    {
        // Emptying both files before every run keeps one case's text from leaking into the next
        // case's comparison in the loop of RefusesWhatItCannotReplay.
        testproc::write_file(path("stdout"), "");
        testproc::write_file(path("stderr"), "");
        testproc::Options o;
        o.out = path("stdout");
        o.err = path("stderr");
        return testproc::run(BELLWATCHD_SIM_BIN, args, o);
    }
    std::string out() const { return testproc::read_file(path("stdout")); }
    std::string err() const { return testproc::read_file(path("stderr")); }

    testproc::TempDir temp_;
    std::string dir_;
};

TEST_F(SimTest, ReplaysACallOnTheSimulatedClock)
{
    // The command line's -t replaced by the file's; the per-ring command on a
    // ring the initial wait ignores; a bounce the debouncer drops; a maximum
    // wait of 6 from 10; a ring at 14.999 read as 4 whole seconds after the
    // one at 10; the quiet time from there; the initial wait again after the
    // launch, which ignores the ring at 18.
    testproc::write_file(path("a.conf"), "-i 500\n-t 3\n-a log ring\nR 4-6 R 2: two rings\n");
    // Worked times: the ring at 1.25 is 250 msec after the one at 1, and the output shows it
    // dumped under -i 500; from the ring at 10, R 4-6 schedules the maximum wait in 6; 14.999 - 10
    // is read as 4, which fits 4..6.
    ASSERT_EQ(run({"-t", "99", "-c", path("a.conf"), "1", "1.25", "10", "14.999", "18"}), 0) << err();
    // The quiet time of R 2 puts the final alarm at 14.999 + 2 = 16.999, and the reset's 3-second
    // wait puts the init alarm at 19.999, so the ring at 18 still falls inside it.
    EXPECT_EQ(out(), "  0.000  RESET. Wait 3 sec\n"
                     "  1.000  running (per ring): log ring\n"
                     "  1.000  launch: log ring\n"
                     "  1.000  RING #1\n"
                     "  1.000  ignored ring #1\n"
                     "  1.250  RI near (250 msec) - dumped\n"
                     "  3.000  ALARM init\n"
                     " 10.000  running (per ring): log ring\n"
                     " 10.000  launch: log ring\n"
                     " 10.000  RING #2\n"
                     " 10.000  time diff: 0\n"
                     " 10.000  seq 0: 0 IN [0->0]\n"
                     " 10.000  Scheduling max wait in 6 secs\n"
                     " 14.999  running (per ring): log ring\n"
                     " 14.999  launch: log ring\n"
                     " 14.999  RING #3\n"
                     " 14.999  time diff: 4\n"
                     " 14.999  seq 0: 4 IN [4->6]\n"
                     " 14.999  Scheduling T in 2 secs\n"
                     " 16.999  ALARM final seq event timeout\n"
                     " 16.999  launching: two rings\n"
                     " 16.999  launch: two rings\n"
                     " 16.999  RESET. Wait 3 sec\n"
                     " 18.000  running (per ring): log ring\n"
                     " 18.000  launch: log ring\n"
                     " 18.000  RING #4\n"
                     " 18.000  ignored ring #4\n"
                     " 19.999  ALARM init\n");
    // A successful replay writes nothing on standard error.
    EXPECT_EQ(err(), "");
}

TEST_F(SimTest, RefusesWhatItCannotReplay)
{
    // A valid one-line file, so the cases that use it can fail only on their arguments.
    testproc::write_file(path("good.conf"), "R 1: x\n");
    // The first line is the same as good.conf's, so the reported line number must point at the
    // second line.
    testproc::write_file(path("line2.conf"), "R 1: x\nR 5\n");
    // One refusal per row. In the negative-time row, "--" ends the options so that -1 reaches the
    // time parser instead of being taken for an unknown option.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;  // the whole of standard error; empty: the usage text
    } const cases[] = {
        {"no file", {"1"}, ""},
        {"no time", {"-c", path("good.conf")}, ""},
        {"unknown option", {"-x", "-c", path("good.conf"), "1"}, ""},
        {"syntax error", {"-c", path("line2.conf"), "1"}, "bellwatchd-sim: error in config file, line 2\n"},
        {"missing file", {"-c", path("none.conf"), "1"},
         "bellwatchd-sim: cannot open config file " + path("none.conf") + " (No such file or directory)\n"},
        {"directory", {"-c", dir_, "1"}, "bellwatchd-sim: cannot open config file " + dir_ + " (Is a directory)\n"},
        {"device", {"-c", "/dev/null", "1"}, "bellwatchd-sim: cannot open config file /dev/null (not a regular file)\n"},
        {"time with letters", {"-c", path("good.conf"), "1s"},
         "bellwatchd-sim: bad time 1s: give seconds from the start, like 9 or 2.5\n"},
        {"negative time", {"-c", path("good.conf"), "--", "-1"},
         "bellwatchd-sim: bad time -1: give seconds from the start, like 9 or 2.5\n"},
        {"huge time", {"-c", path("good.conf"), "99999999999999999999"},
         "bellwatchd-sim: bad time 99999999999999999999: give seconds from the start, like 9 or 2.5\n"},
        {"times out of order", {"-c", path("good.conf"), "5", "4.5"},
         "bellwatchd-sim: time 4.5 comes before the ring ahead of it: give the times in order\n"},
    };
    // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal exits with 1 and prints nothing on standard output, whatever its message.
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(out(), "");
        if (c.message.empty()) {
            // rfind with position 0 only matches at the very start, so this checks that standard
            // error begins with the usage line.
            EXPECT_EQ(err().rfind("usage: bellwatchd-sim -c FILE [-t SECONDS] TIME...\n", 0), 0u) << err();
        } else {
            EXPECT_EQ(err(), c.message);
        }
    }
}

// Writes to /dev/full fail with ENOSPC, so this run checks that a failed write of the output
// changes the exit code and is reported.
TEST_F(SimTest, FullDiskIsReported)
{
    testproc::write_file(path("good.conf"), "R 1: x\n");
    testproc::Options o;
    o.out = "/dev/full";
    o.err = path("stderr");
    EXPECT_EQ(testproc::run(BELLWATCHD_SIM_BIN, {"-c", path("good.conf"), "1"}, o), 1);
    EXPECT_EQ(err(), "bellwatchd-sim: cannot write the output (No space left on device)\n");
}

}  // namespace
