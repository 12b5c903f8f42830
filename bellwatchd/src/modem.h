// The modem device: opening it, and waiting for changes of its ring-indicator line.
#pragma once

#include <sys/time.h>

extern int modem_fd;
extern unsigned modem_openings;  // successful opens so far

int open_modem(const char *dev_name, int reopen, int echo_off);
int ring_too_near(struct timeval *last);
int ring_too_near_at(struct timeval *last, const struct timeval &now);
[[noreturn]] void watch_modem();
