// The daemon's ring path without the daemon: the debouncer, the ring
// handler, the launcher and the single alarm timer, each on a simulated
// clock. The state machine's callbacks are plain function pointers, so the
// clock, the pending timer and the output live at file scope.
#include "replay.h"

#include <sys/time.h>

#include <cstdarg>
#include <string>

#include "option_text.h"
#include "ringsm.h"

namespace {

constexpr sim_usec USEC_PER_SEC = 1000000;
// The simulated start is a whole second of a clock far from 0, where the
// state machine's "no ring yet" lies.
constexpr long CLOCK_AT_START = 1000000000L;
constexpr sim_usec NO_TIMER = -1;
// The daemon's logger cuts a message to 511 characters.
constexpr size_t MESSAGE_SIZE = 512;

sim_usec now = 0;
sim_usec timer_due = NO_TIMER;
FILE *output = stdout;

struct timeval wall_clock()
{
    struct timeval at;
    at.tv_sec = static_cast<time_t>(CLOCK_AT_START + now / USEC_PER_SEC);
    at.tv_usec = static_cast<suseconds_t>(now % USEC_PER_SEC);
    return at;
}

// The daemon reads the time of a ring in whole seconds.
long whole_seconds() { return static_cast<long>(wall_clock().tv_sec); }

void print_at_now(const char *text)
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%lld.%03lld", now / USEC_PER_SEC, now % USEC_PER_SEC / 1000);
    fprintf(output, "%7s  %s\n", stamp, text);
}

void vsay(const char *format, va_list args)
{
    char text[MESSAGE_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
    print_at_now(text);
}

// A command the daemon would start; the simulator runs none.
void print_launch(const char *command) { print_at_now(("launch: " + std::string(command)).c_str()); }

void log_step(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

// alarm(): replaces any earlier setting; 0 cancels.
void set_timer(unsigned seconds) { timer_due = seconds == 0 ? NO_TIMER : now + seconds * USEC_PER_SEC; }

void launch(int, const char *command)
{
    sim_say("launching: %s", command);
    print_launch(command);
}

// A timer that falls due at the very moment of a ring expires first.
void run_timers_until(sim_usec limit)
{
    while (timer_due != NO_TIMER && timer_due <= limit) {
        now = timer_due;
        timer_due = NO_TIMER;
        ringsm_process_timeout();
    }
}

bool dropped_by_debouncer(struct timeval *last, int ignore_msec)
{
    if (ignore_msec <= 0)
        return false;
    struct timeval at = wall_clock();
    long ms = msec_between(*last, at);
    *last = at;
    if (ms > ignore_msec)
        return false;
    sim_say("RI near (%ld msec) - dumped", ms);
    return true;
}

void handle_ring(int ring, const ReplaySettings &settings)
{
    if (!only_blanks(settings.rngcmd.c_str())) {
        sim_say("running (per ring): %s", settings.rngcmd.c_str());
        print_launch(settings.rngcmd.c_str());
    }
    sim_say("RING #%d", ring);
    if (ringsm_new_ring() == 0)
        sim_say("ignored ring #%d", ring);
}

}  // namespace

void sim_say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

void sim_output(FILE *out) { output = out; }

void replay_rings(const std::vector<sim_usec> &rings, const ReplaySettings &settings)
{
    now = 0;
    timer_due = NO_TIMER;
    ringsm_set_clock(whole_seconds);
    ringsm_init(settings.initime, launch, set_timer, log_step);
    // The debouncer measures the first event from the start of the wait loop.
    struct timeval last_event = wall_clock();
    int ring = 1;
    for (sim_usec at : rings) {
        run_timers_until(at);
        now = at;
        if (!dropped_by_debouncer(&last_event, settings.ignore_msec))
            handle_ring(ring++, settings);
    }
    run_timers_until(sim_usec{1} << 62);
    ringsm_set_clock(nullptr);
}
