// Replaying rings through the ring state machine on a simulated clock, with
// the daemon's clock and timer rules, printing what the daemon would log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Simulated time, in microseconds from the daemon's start.
using sim_usec = long long;

struct ReplaySettings {
    int initime = 15;     // -t
    int ignore_msec = 0;  // -i
    std::string rngcmd;   // -a; empty: none
};

// Prints one line as the daemon would log it, prefixed by the simulated time.
void sim_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sets the output of sim_say (standard output unless told otherwise).
void sim_output(FILE *out);

// Replays rings at the given times (not decreasing) through the table that
// the configuration reader has loaded, until no timer is left.
void replay_rings(const std::vector<sim_usec> &rings, const ReplaySettings &settings);
