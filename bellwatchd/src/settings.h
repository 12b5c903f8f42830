// The daemon's settings: built-in defaults, then the command line, then the
// option lines of the configuration file.
#pragma once

extern char *cfgfile;
extern char *modem_dev;
extern char *rngcmd;
extern int debug;
extern int loglevel;
extern int ignore_msec;
extern int echo_off;
extern int check_only;
extern int initime;
extern int max_commands;  // commands running at once, at most
extern int cfg_loaded;
extern int detached;  // set once the daemon has left its terminal

constexpr const char *BELLWATCHD_VERSION = "1.20";

void set_defaults();
void read_cmdline(int argc, char **argv);
int handle_option(int letter, const char *argument, int lineno);
[[noreturn]] void usage();
