// The locking session: command line, time limit, mode, key set-up, console
// check and the hand-over to the chosen saver.
#pragma once

inline constexpr int ENTRY_SIZE = 100;

// Session state, process-wide for the whole run.
extern int ignore_signals;  // 0 when the invocation name ends in 't'
extern int password_mode;   // 0 key mode, 1 password mode
extern char lock_key[ENTRY_SIZE];
extern char entry_buf[ENTRY_SIZE];
extern char user_name[ENTRY_SIZE];
extern char root_name[ENTRY_SIZE];
extern int saver_kind;

// Status of every error that ends the program.
inline constexpr int EXIT_HUSHTTY_ERROR = 255;

// The limit file, minutes as "%i" reads them.
inline constexpr const char *MAXLOCK_PATH = "/etc/maxlock";

void print_banner();
// Saver number for the command line; prints the usage text and exits 0 for a
// first argument that begins with '-'.
int select_saver(int argc, char **argv);
[[noreturn]] void run_saver(int saver, int argc, char **argv);

// Sets SIGINT, SIGHUP, SIGTERM, SIGQUIT and SIGABRT to ignore, unless
// ignore_signals is 0. Every saver calls it right after each mode set.
void ignore_lock_signals();

// Reads one line of at most 99 bytes from standard input into the 100-byte
// buffer, without its newline; empty on end of input or error. A console
// hung up while locked is opened anew and the reading goes on.
void read_entry(char *buffer);

// Reads the limit file at path (when the real user is not root) and arms the
// alarm; prints the limit message.
void arm_time_limit(const char *path);
// Password mode when the real user has a non-empty password field.
void choose_mode();
void init_graphics_as_root();
void check_console();
void set_up_key();
// SIGTSTP, SIGTTIN and SIGTTOU ignored from the lock until the program ends.
void ignore_job_control_signals();
// SIGPIPE and SIGXFSZ ignored from the lock on: a write that would raise them
// fails instead, and the prompt goes on.
void ignore_write_signals();
// Asks the kernel never to pick the locker under memory pressure, while the
// saved user id is root; quietly nothing where that is refused.
void avoid_out_of_memory_kill();
// The steps of the lock; a console that refuses to be locked ends the program
// with the graphics layer's status before any saver starts.
void lock_console();
// At the time limit: ends every process of the user (SIGTERM, 2 s, SIGKILL)
// with the console still locked, then what is left of the console's session
// (vga_end_session_and_release), and only then gives the console back and
// exits 0.
void lock_alarm_handler(int signo);

// The whole program, start-up steps in order.
[[noreturn]] void hushtty_main(int argc, char **argv);
