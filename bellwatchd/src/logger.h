// The daemon's one logger: the system log, or standard error in the
// foreground. In formats, "%%m" stands for the text of the current error.
#pragma once

// Priority of messages that always go to standard error.
constexpr int LOG_STDERR = -1;

void log_line(int priority, int verbosity, const char *format, ...) __attribute__((format(printf, 3, 4)));
void ringsm_logger(int verbosity, const char *format, ...) __attribute__((format(printf, 2, 3)));
