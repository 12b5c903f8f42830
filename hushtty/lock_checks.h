// What must hold before the console is locked, checked before the key
// set-up so that a lock that could not hold changes nothing: only the key or
// a password may open the console once it is locked.
#pragma once

// Interval timers survive exec: one the user's shell left running would end
// the locker from inside (SIGALRM, SIGVTALRM, SIGPROF). Cancels all three;
// the time limit arms its own alarm afterwards.
void cancel_inherited_timers();

// Ends the program with VGA_INIT_FAILED after "hushtty: cannot lock the
// console: <reason>" on standard error unless standard input and output are
// the console of standard error and the locker is the console's foreground
// job (a background job would lock the screen while its keys go to the
// shell; output into a pipe fails once the reader is gone), and unless the
// resource limits the locker could meet while locked are lifted: CPU time and
// file size to unlimited, open files to at least 64, as root while the saved
// user id is root. Where standard error is no console (headless, without the
// console check) only the limits are looked at.
void check_lock_possible();
