// The ring sequence state machine: every ring moves each pattern it fits one
// step on and drops the others; the single timer times the initial wait, the
// longest wait for a further ring, or the quiet time of a finished pattern.
#include <ctime>

#include "ringsm.h"

namespace {

void no_launch(int, const char *) {}
void no_alarm(unsigned) {}
void no_log(int, const char *, ...) {}
long system_clock() { return static_cast<long>(time(nullptr)); }

int init_time = 0;
int in_init_wait = 1;  // rings are ignored until ringsm_init has run
long last_ring = 0;
int timeout_seq = -1;
int maxwait_seq = -1;

ringsm_launch_fn launch_fn = no_launch;
ringsm_alarm_fn alarm_fn = no_alarm;
ringsm_log_fn log_fn = no_log;
ringsm_clock_fn clock_fn = system_clock;

const ring_event &current_event(int seq) { return seqs[seq].event_tab[seqs[seq].cur_event]; }

// Of all patterns that reach their quiet time on one ring, the shortest quiet
// time wins the timer (the earlier line on a tie); the others are dropped.
void do_schedule_final(int seq)
{
    seqs[seq].active = 0;
    long quiet = current_event(seq).min;
    if (timeout_seq >= 0 && current_event(timeout_seq).min <= quiet)
        return;
    timeout_seq = seq;
    log_fn(10, "Scheduling T in %ld secs", quiet);
    alarm_fn(quiet <= 0 ? 1u : static_cast<unsigned>(quiet));
}

void do_fire_seq(int seq)
{
    launch_fn(seq, seqs[seq].command != nullptr ? seqs[seq].command : "");
    ringsm_reset(1);
}

// A pattern that has passed its last event (a line without a final step)
// fits no further ring.
bool ring_fits(const ring_seq &seq, long diff, long *min, long *max)
{
    if (seq.cur_event >= seq.num_events)
        return false;
    *min = 0;
    *max = 0;
    if (seq.cur_event >= 0) {
        *min = seq.event_tab[seq.cur_event].min;
        *max = seq.event_tab[seq.cur_event].max;
    }
    return diff == 0 || (*min <= diff && diff <= *max);
}

}  // namespace

void ringsm_set_clock(ringsm_clock_fn clock) { clock_fn = clock != nullptr ? clock : system_clock; }

void ringsm_init(int wait, ringsm_launch_fn launch, ringsm_alarm_fn alarm, ringsm_log_fn log)
{
    init_time = wait;
    launch_fn = launch != nullptr ? launch : no_launch;
    alarm_fn = alarm != nullptr ? alarm : no_alarm;
    log_fn = log != nullptr ? log : no_log;
    ringsm_reset(1);
}

// An initial wait of 0 or less means no initial wait: the timer could never end it.
void ringsm_reset(int with_wait)
{
    alarm_fn(0);
    for (int i = 0; i < num_seqs; i++) {
        seqs[i].cur_event = -1;
        seqs[i].active = 1;
    }
    long wait = 0;
    if (with_wait) {
        in_init_wait = init_time > 0;
        if (in_init_wait) {
            wait = init_time;
            alarm_fn(static_cast<unsigned>(init_time));
        }
    }
    maxwait_seq = -1;
    timeout_seq = -1;
    last_ring = 0;
    log_fn(10, "RESET. Wait %ld sec", wait);
}

int ringsm_new_ring()
{
    if (in_init_wait)
        return 0;
    alarm_fn(0);
    timeout_seq = -1;

    long now = clock_fn();
    long diff = last_ring != 0 ? now - last_ring : 0;
    log_fn(10, "time diff: %ld", diff);
    last_ring = now;

    long best = 0;
    int best_seq = -1;
    bool matched = false;
    maxwait_seq = -1;
    for (int i = 0; i < num_seqs; i++) {
        ring_seq &seq = seqs[i];
        if (!seq.active)
            continue;
        long min = 0;
        long max = 0;
        if (!ring_fits(seq, diff, &min, &max)) {
            seq.active = 0;
            continue;
        }
        matched = true;
        log_fn(10, "seq %d: %ld IN [%ld->%ld]", i, diff, min, max);
        seq.cur_event++;
        if (seq.cur_event >= seq.num_events)
            continue;
        if (seq.event_tab[seq.cur_event].type == EV_FINAL) {
            do_schedule_final(i);
        } else if (seq.event_tab[seq.cur_event].max > best) {
            best = seq.event_tab[seq.cur_event].max;
            best_seq = i;
        }
    }

    if (!matched) {
        ringsm_reset(1);
        return 1;
    }
    if (timeout_seq < 0 && best != 0) {
        log_fn(100, "Scheduling max wait in %ld secs", best);
        maxwait_seq = best_seq;
        alarm_fn(static_cast<unsigned>(best));
    }
    return 1;
}

void ringsm_process_timeout()
{
    alarm_fn(0);
    if (in_init_wait) {
        log_fn(10, "ALARM init");
        in_init_wait = 0;
        return;
    }
    if (maxwait_seq >= 0) {
        log_fn(10, "ALARM max wait %ld", static_cast<long>(current_event(maxwait_seq).max));
        ringsm_reset(1);
        return;
    }
    log_fn(10, "ALARM final seq event timeout");
    if (timeout_seq >= 0)
        do_fire_seq(timeout_seq);
}
