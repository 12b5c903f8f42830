// The signal handlers through which all of the daemon's work is done. Each
// runs with the seven handled signals blocked, so they never overlap.
#pragma once

#include <signal.h>

extern sigset_t blocked_sigs;
extern int ring_no;

void fill_blocked_sigs();
void setup_signals();
void unblock_handled_signals();
[[noreturn]] void do_exit(int code);

// The state machine's timer: the process alarm.
void arm_alarm(unsigned seconds);

void alarm_handler(int);
void child_handler(int);
void ring_handler(int);
void hup_handler(int);
void exit_handler(int);
