// The state machine against a fake clock and a fake timer: each scenario loads
// a table, ends the initial wait, plays rings and timer expiries at given
// seconds and checks what the callbacks were asked to do, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "ringsm.h"

namespace {

// The time the state machine reads through fake_clock; play sets it before each step.
long fake_now = 0;
unsigned timer = 0;  // the current setting of the fake timer
// One entry for each callback, in call order.
std::vector<std::string> trace;

long fake_clock() { return fake_now; }
void fake_launch(int seq, const char *command)
{
    trace.push_back("launch " + std::string(command) + " (seq " + std::to_string(seq) + ")");
}
void fake_alarm(unsigned seconds)
{
    // A setting of 0 cancels the timer and is stored without a trace entry; scenarios see it only
    // through timer_at_end or through the absence of "alarm".
    timer = seconds;
    if (seconds != 0)
        trace.push_back("alarm " + std::to_string(seconds));
}
void fake_log(int verbosity, const char *format, ...)
{
    // Formatted text longer than 511 characters is cut by vsnprintf.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The verbosity is part of the entry, so an expectation such as "log10 ..." checks the level
    // as well as the text.
    trace.push_back("log" + std::to_string(verbosity) + " " + text);
}

void load_table(const std::string &config)
{
    // Frees any table left from the previous test, so patterns from earlier scenarios do not add
    // up.
    ringsm_free();
    // fmemopen lets the config string be read as a stream; the handler argument is nullptr, and
    // none of these tables contains an option line.
    FILE *file = fmemopen(const_cast<char *>(config.data()), config.size(), "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ringsm_read_config_stream(file, nullptr), 0) << config;
    fclose(file);
}

// Times in steps are offsets from this base, so "T@16" means START + 16.
constexpr long START = 100000;

void start(const std::string &config, int init_time = 15)
{
    // The clock is installed before init, because init can already read the time and arm the
    // timer.
    ringsm_set_clock(fake_clock);
    trace.clear();
    fake_now = START;
    load_table(config);
    // The default wait of 15 seconds is what "alarm 15", "Wait 15 sec" and the opening "T@15" in
    // the scenarios refer to.
    ringsm_init(init_time, fake_launch, fake_alarm, fake_log);
}

// Steps: "R@6" is a ring 6 seconds after the start, "T@16" a timer expiry.
void play(const std::vector<std::string> &steps)
{
    for (const std::string &step : steps) {
        // substr(2) skips the "R@" or "T@" prefix: "R@6" sets the clock to START + 6 and then
        // delivers a ring.
        fake_now = START + std::stol(step.substr(2));
        if (step[0] == 'R')
            ringsm_new_ring();
        else
            ringsm_process_timeout();
    }
}

// Every expected entry must show up as part of a trace entry, in this order.
::testing::AssertionResult in_order(const std::vector<std::string> &expected)
{
    // Each expected string must match a later entry than the previous one did, and an entry is
    // used up once matched, so an expectation listed twice needs two matching entries.
    size_t at = 0;
    for (const std::string &want : expected) {
        while (at < trace.size() && trace[at].find(want) == std::string::npos)
            at++;
        if (at == trace.size()) {
            std::string all;
            for (const auto &t : trace)
                all += "  " + t + "\n";
            // The failure message lists the whole trace to show what actually happened.
            return ::testing::AssertionFailure() << "missing (in order) \"" << want << "\" in:\n" << all;
        }
        at++;
    }
    return ::testing::AssertionSuccess();
}

// Matches the text anywhere in the trace, regardless of order; the scenarios use it to check that
// something never happened.
bool traced(const std::string &part)
{
    for (const auto &t : trace) {
        if (t.find(part) != std::string::npos)
            return true;
    }
    return false;
}

struct Scenario {
    const char *name;
    const char *config;
    // Each step is "R@n" or "T@n", as play reads it.
    std::vector<std::string> steps;  // after the initial wait has ended
    // Substrings that must appear in the trace in this order; in_order checks them.
    std::vector<std::string> expect;
    // Substrings that must not appear anywhere in the trace.
    std::vector<std::string> absent;
    // The fake timer's last setting, where 0 means cancelled or never set after the initial wait
    // ended.
    unsigned timer_at_end;
};

// Example trace for the first case: with "R 10: one", the ring at 0 fits pattern 0's first step
// and arms a 10-second quiet time; the expiry at 10 launches "one" and resets, which arms the
// 15-second wait and leaves timer_at_end at 15; a quiet time of 0 still arms the timer for 1
// second.
const Scenario scenarios[] = {
    {"single final step runs after its quiet time", "R 10: one\n", {"R@0", "T@10"},
     {"log10 seq 0: 0 IN [0->0]", "log10 Scheduling T in 10 secs", "alarm 10", "log10 ALARM final seq event timeout",
      "launch one", "alarm 15", "log10 RESET. Wait 15 sec"},
     {}, 15},
    {"a second ring within the quiet time drops the single-step pattern", "R 10: one\n", {"R@0", "R@4"},
     {"Scheduling T in 10 secs", "time diff: 4", "alarm 15", "RESET. Wait 15 sec"}, {"launch", "seq 0: 4"}, 15},
    {"a second ring inside the window moves to the final step", "R 5-7 R 10: two\n", {"R@0", "R@6", "T@16"},
     {"log100 Scheduling max wait in 7 secs", "alarm 7", "time diff: 6", "seq 0: 6 IN [5->7]", "Scheduling T in 10 secs",
      "alarm 10", "launch two"},
     {}, 15},
    {"a second ring outside the window fits nothing and resets with the wait", "R 5-7 R 10: two\n", {"R@0", "R@9"},
     {"seq 0: 0 IN [0->0]", "time diff: 9", "alarm 15", "RESET. Wait 15 sec"}, {"seq 0: 9", "Scheduling T"}, 15},
    {"two rings in the same second fit whatever the window", "R 5-7 R 10: two\n", {"R@3", "R@3"},
     {"seq 0: 0 IN [0->0]", "time diff: 0", "seq 0: 0 IN [5->7]", "Scheduling T in 10 secs"}, {}, 10},
    {"the shortest quiet time of one ring wins the timer", "R 8: eight\nR 5: five\n", {"R@0", "T@5"},
     {"Scheduling T in 8 secs", "alarm 8", "Scheduling T in 5 secs", "alarm 5", "launch five (seq 1)"}, {"launch eight"}, 15},
    {"a longer quiet time after a shorter one is dropped silently", "R 5: five\nR 8: eight\n", {"R@0", "T@5"},
     {"Scheduling T in 5 secs", "launch five"}, {"Scheduling T in 8", "launch eight"}, 15},
    {"equal quiet times go to the earlier line", "R 5: first\nR 5: second\n", {"R@0", "T@5"}, {"launch first"},
     {"launch second"}, 15},
    {"a quiet time of 0 arms the timer for one second", "R 0: now\n", {"R@0"}, {"Scheduling T in 0 secs", "alarm 1"},
     {}, 1},
    {"only the lower bound of a final range is the quiet time", "R 3-8: ranged\n", {"R@0"}, {"Scheduling T in 3 secs"},
     {}, 3},
    {"the max wait is the largest next window", "R 2-4 R 1: a\nR 1-9 R 1: b\nR 3-6 R 1: c\n", {"R@0", "T@9"},
     {"Scheduling max wait in 9 secs", "alarm 9", "ALARM max wait 9", "RESET. Wait 15 sec"}, {"launch"}, 15},
    {"no timer when every next window ends at 0", "R 0 R 5: a\n", {"R@0"}, {"seq 0: 0 IN [0->0]"},
     {"Scheduling max wait", "alarm"}, 0},
    {"patterns are numbered from 0 in table order", "R 5: a\nR 7: b\n", {"R@0"},
     {"seq 0: 0 IN [0->0]", "seq 1: 0 IN [0->0]"}, {}, 5},
    {"a ring during a quiet time drops it and moves the others on", "R 5: a\nR 3-8 R 2: b\n", {"R@0", "R@4", "T@6"},
     {"Scheduling T in 5 secs", "seq 1: 4 IN [3->8]", "Scheduling T in 2 secs", "launch b"}, {"launch a", "seq 0: 4"},
     15},
    {"no max wait while a quiet time is pending", "R 5: a\nR 3-8 R 2: b\n", {"R@0"}, {"Scheduling T in 5 secs"},
     {"Scheduling max wait"}, 5},
    {"a pattern past its last event fits no further ring", "R 3 R\n", {"R@0", "R@3", "R@6"},
     {"seq 0: 0 IN [0->0]", "seq 0: 3 IN [3->3]", "time diff: 3", "RESET. Wait 15 sec"}, {"seq 0: 3 IN [0->0]"}, 15},
    {"a pattern without steps takes only the first ring, even in the same second", "R\n", {"R@0", "R@0"},
     {"seq 0: 0 IN [0->0]", "RESET. Wait 15 sec"}, {}, 15},
    {"a ring with an empty table resets with the wait", "", {"R@0"}, {"time diff: 0", "alarm 15", "RESET. Wait 15 sec"},
     {"seq"}, 15},
    {"a timer expiry with nothing pending changes nothing", "R 0 R 5: a\n", {"R@0", "T@0", "R@0"},
     {"ALARM final seq event timeout", "seq 0: 0 IN [0->0]", "Scheduling T in 5 secs"}, {"launch", "RESET"}, 5},
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Scenario &s, std::ostream *out) { *out << s.name; }

class RingScenario : public ::testing::TestWithParam<Scenario> {};

// Every scenario first ends the initial wait with an expiry at 15 and then clears the trace, so
// expect and absent see only the scenario's own steps.
TEST_P(RingScenario, CallbacksInOrder)
{
    const Scenario &s = GetParam();
    start(s.config);
    play({"T@15"});
    ASSERT_TRUE(in_order({"ALARM init"}));
    trace.clear();
    play(s.steps);
    EXPECT_TRUE(in_order(s.expect));
    for (const std::string &part : s.absent)
        EXPECT_FALSE(traced(part)) << "unexpected \"" << part << "\"";
    // The final timer setting shows which wait is still pending after the last step, for example
    // 15 after a reset.
    EXPECT_EQ(timer, s.timer_at_end);
}

// Test names cannot contain the spaces in the scenario names, so the suffix comes from the table
// index.
INSTANTIATE_TEST_SUITE_P(Table, RingScenario, ::testing::ValuesIn(scenarios),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(RingStateMachine, RingsDuringTheInitialWaitAreIgnored)
{
    start("R 1: one\n");
    EXPECT_TRUE(in_order({"alarm 15", "RESET. Wait 15 sec"}));
    trace.clear();
    fake_now = START + 3;
    // A ring during the initial wait returns 0, logs nothing and leaves the 15-second timer as it
    // was; after the expiry at 15, a ring at 16 returns 1.
    EXPECT_EQ(ringsm_new_ring(), 0);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(timer, 15u);
    play({"T@15"});
    fake_now = START + 16;
    EXPECT_EQ(ringsm_new_ring(), 1);
    EXPECT_TRUE(in_order({"ALARM init", "seq 0: 0 IN [0->0]"}));
}

TEST(RingStateMachine, LaunchIsFollowedByTheInitialWait)
{
    start("R 1: one\n");
    // The launch at 21 is followed by a new initial wait, so the ring at 22 is ignored; only the
    // ring at 20 produces a "time diff" entry.
    play({"T@15", "R@20", "T@21", "R@22"});
    EXPECT_TRUE(in_order({"launch one", "RESET. Wait 15 sec"}));
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](auto &t) { return t.find("time diff") != t.npos; }), 1);
}

TEST(RingStateMachine, InitialWaitOfZeroOrLessMeansNone)
{
    // Both 0 and a negative wait skip the initial wait: no alarm is set, and a ring at the start
    // time is accepted at once.
    for (int wait : {0, -5}) {
        trace.clear();
        start("R 1: one\n", wait);
        EXPECT_TRUE(in_order({"RESET. Wait 0 sec"}));
        EXPECT_FALSE(traced("alarm"));
        fake_now = START;
        EXPECT_EQ(ringsm_new_ring(), 1) << wait;
        play({"T@1"});
        EXPECT_TRUE(in_order({"launch one"})) << wait;
    }
}

TEST(RingStateMachine, ResetWithoutWaitKeepsTheWaitFlagAndCancelsTheTimer)
{
    start("R 5-7 R 1: a\n");
    // With a wait of 0, reset cancels the timer but leaves the state machine in the initial wait,
    // so a ring at 1 is still refused.
    ringsm_reset(0);
    EXPECT_EQ(timer, 0u);
    EXPECT_TRUE(in_order({"RESET. Wait 0 sec"}));
    fake_now = START + 1;
    EXPECT_EQ(ringsm_new_ring(), 0) << "still in the initial wait";

    // The expiry at 1 ends the wait, and the ring at 2 arms the 7-second max wait taken from the
    // 5-7 window.
    play({"T@1", "R@2"});
    ASSERT_EQ(timer, 7u);
    ringsm_reset(0);
    EXPECT_EQ(timer, 0u);
    fake_now = START + 20;
    // After a reset with a wait of 0 outside the initial wait, the next ring is accepted and
    // starts the patterns again from seq 0.
    EXPECT_EQ(ringsm_new_ring(), 1) << "no initial wait after a reset without one";
    EXPECT_TRUE(in_order({"seq 0: 0 IN [0->0]"}));
}

}  // namespace
