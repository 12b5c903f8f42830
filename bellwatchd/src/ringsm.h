// Ring sequence state machine and its configuration reader.
//
// The module follows every configured ring pattern at once and decides, ring
// by ring, which pattern the rings of a call are forming. It reaches the world
// only through the callbacks given to ringsm_init (run a command, arm or
// cancel the single timer, log) and reads the time through a clock that tests
// may replace.
#pragma once

#include <cstdio>

enum { EV_GAP = 0, EV_FINAL = 1 };

struct ring_event {
    int type;  // EV_GAP: window for the next ring; EV_FINAL: quiet time in min
    int min;
    int max;
};

struct ring_seq {
    int active;
    int cur_event;  // -1 until the first ring, then the event the next ring is tested against
    int num_events;
    ring_event *event_tab;
    char *command;  // present only when the line ends with a final step
};

// seq: the pattern's place in the table, from 0.
using ringsm_launch_fn = void (*)(int seq, const char *command);
using ringsm_alarm_fn = void (*)(unsigned seconds);  // 0 cancels
using ringsm_log_fn = void (*)(int verbosity, const char *format, ...);
using ringsm_option_fn = int (*)(int letter, const char *argument, int lineno);
using ringsm_clock_fn = long (*)();

// Results of ringsm_read_config besides 0 (loaded) and -line (syntax error).
enum { RINGSM_CANNOT_OPEN = 1, RINGSM_NO_MEMORY = 2 };

// Longest configuration line, without its newline.
constexpr int RINGSM_MAX_LINE = 510;

extern ring_seq *seqs;
extern int num_seqs;

void ringsm_init(int init_time, ringsm_launch_fn launch, ringsm_alarm_fn alarm, ringsm_log_fn log);
void ringsm_reset(int with_wait);
int ringsm_new_ring();
void ringsm_process_timeout();
void ringsm_free();

int ringsm_read_config(const char *file_name, ringsm_option_fn option_fn);
int ringsm_read_config_stream(FILE *file, ringsm_option_fn option_fn);
// As ringsm_read_config, but a failure keeps the table that was loaded before.
int ringsm_reload_config(const char *file_name, ringsm_option_fn option_fn);

// Table building, used by the reader. Each returns 0, or 1 when memory ran out.
int do_new_seq();
int do_new_event(int type, int min, int max);
int do_set_command(const char *command);
// Frees a table that is not, or no longer, the module's own.
void ringsm_free_table(ring_seq *table, int count);

// Tests replace the system clock (whole seconds) with their own.
void ringsm_set_clock(ringsm_clock_fn clock);
