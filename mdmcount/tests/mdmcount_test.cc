// mdmcount end to end against the serial-driver double: the line format, a
// new line for every change, the device chosen by the argument count, and
// the ways it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "serial_double_ctl.h"

namespace {

using namespace std::chrono_literals;

std::string line(int ri, int cd, int cts, int dsr)
{
    char text[128];
    snprintf(text, sizeof text, "Count: RI=%6d # CD=%6d # CTS=%6d # DSR=%6d\n", ri, cd, cts, dsr);
    return text;
}

class MdmcountTest : public ::testing::Test {
protected:
    explicit MdmcountTest(const std::string &device = "") : temp_("mdmcount-test"), dir_(temp_.path()),
                                                            modem_(dir_, device.empty() ? dir_ + "/ttyFAKE" : device)
    {
    }
    ~MdmcountTest() override { testproc::kill_and_reap(pid_); }

    testproc::Options options() const
    {
        testproc::Options o;
        o.env = modem_.environment();
        o.out = dir_ + "/stdout";
        o.err = dir_ + "/stderr";
        return o;
    }
    std::string out() const { return testproc::read_file(dir_ + "/stdout"); }
    std::string err() const { return testproc::read_file(dir_ + "/stderr"); }

    void start(const std::vector<std::string> &args) { pid_ = testproc::start(MDMCOUNT_BIN, args, options()); }
    bool printed(const std::string &text, int times = 1) const
    {
        return testproc::wait_for_text(dir_ + "/stdout", text, times);
    }
    // A change the program's wait sees, then the line it prints for it.
    void change_and_expect(void (SerialDouble::*what)(), const std::string &expected)
    {
        int waits = modem_.waits();
        ASSERT_TRUE(modem_.wait_for_waiter());
        (modem_.*what)();
        EXPECT_TRUE(printed(expected)) << out();
        ASSERT_TRUE(modem_.wait_for_waits_above(waits));
    }

    testproc::TempDir temp_;
    std::string dir_;
    SerialDouble modem_;
    pid_t pid_ = -1;
};

TEST_F(MdmcountTest, PrintsANewLineOnEveryChange)
{
    start({modem_.device()});
    ASSERT_TRUE(printed(line(0, 0, 0, 0))) << err();
    change_and_expect(&SerialDouble::ring, line(1, 0, 0, 0));
    change_and_expect(&SerialDouble::carrier_change, line(1, 1, 0, 0));
    change_and_expect(&SerialDouble::cts_change, line(1, 1, 1, 0));
    change_and_expect(&SerialDouble::dsr_change, line(1, 1, 1, 1));
    // The ring indicator rising is no ring yet: the driver counts the pulse's end.
    modem_.ri_rise();
    change_and_expect(&SerialDouble::cts_change, line(1, 1, 2, 1));
    EXPECT_EQ(testproc::count_of(out(), "\n"), 6) << out();
    kill(pid_, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(testproc::wait_exit(pid_)));
    pid_ = -1;
    EXPECT_EQ(err(), "");
}

TEST_F(MdmcountTest, WideValuesWidenTheirField)
{
    modem_.set_counters(1234567, 42, 999999, 0);
    start({modem_.device()});
    ASSERT_TRUE(printed("Count: RI=1234567 # CD=    42 # CTS=999999 # DSR=     0\n")) << out();
}

TEST_F(MdmcountTest, DeviceThatCannotBeOpened)
{
    modem_.vanish();
    EXPECT_EQ(testproc::run(MDMCOUNT_BIN, {modem_.device()}, options()), 1);
    EXPECT_EQ(err(), "cannot open modem device: No such file or directory\n");
    EXPECT_EQ(out(), "");
}

TEST_F(MdmcountTest, PortWithoutCountersEndsAtOnceWithoutOutput)
{
    modem_.set_has_counters(false);
    EXPECT_EQ(testproc::run(MDMCOUNT_BIN, {modem_.device()}, options()), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(MdmcountTest, DeviceLostLaterEndsWithStatusOne)
{
    start({modem_.device()});
    ASSERT_TRUE(printed(line(0, 0, 0, 0)));
    ASSERT_TRUE(modem_.wait_for_waiter());
    modem_.vanish();
    EXPECT_EQ(testproc::exit_code(testproc::wait_exit(pid_)), 1);
    pid_ = -1;
    EXPECT_EQ(testproc::count_of(out(), "\n"), 1);
}

// A driver that counts but cannot wait: the counters are read again once a
// second, not as fast as the machine can print them.
TEST_F(MdmcountTest, PortThatCannotWaitIsReadOncePerSecond)
{
    modem_.set_wait_fails(true);
    start({modem_.device()});
    ASSERT_TRUE(printed(line(0, 0, 0, 0))) << err();
    modem_.set_counters(4, 3, 2, 1);
    ASSERT_TRUE(printed(line(4, 3, 2, 1))) << out();
    int waits = modem_.waits();
    std::this_thread::sleep_for(1500ms);
    // Readings at least a second apart: two at the very most in 1.5 s, where
    // a program without the pause would have made thousands.
    EXPECT_LE(modem_.waits() - waits, 2) << out();
    kill(pid_, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(testproc::wait_exit(pid_)));
    pid_ = -1;
    EXPECT_EQ(err(), "");
}

// Here the double serves the default device, so no real device is ever opened.
class MdmcountDefaultDevice : public MdmcountTest {
protected:
    MdmcountDefaultDevice() : MdmcountTest("/dev/modem") {}
};

TEST_F(MdmcountDefaultDevice, DeviceChosenByArgumentCount)
{
    if (access("/dev/modem", F_OK) == 0)
        GTEST_SKIP() << "this machine has a real /dev/modem, which a test must never reach";
    const std::string elsewhere = dir_ + "/not-a-device";
    struct Case {
        std::vector<std::string> args;
        bool watches_default;
    };
    const Case cases[] = {
        {{}, true},
        {{elsewhere, "second"}, true},
        {{elsewhere, "second", "third"}, true},
        {{elsewhere}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        testproc::write_file(dir_ + "/stdout", "");
        testproc::write_file(dir_ + "/stderr", "");
        start(c.args);
        if (c.watches_default) {
            EXPECT_TRUE(printed(line(0, 0, 0, 0))) << err();
            kill(pid_, SIGTERM);
            testproc::wait_exit(pid_);
        } else {
            EXPECT_EQ(testproc::exit_code(testproc::wait_exit(pid_)), 1);
            EXPECT_EQ(err(), "cannot open modem device: No such file or directory\n");
        }
        pid_ = -1;
    }
}

}  // namespace
