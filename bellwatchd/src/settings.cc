/*
 * Keeps the daemon's settings as globals and fills them in three passes: set_defaults gives the
 * two path defaults, read_cmdline feeds each getopt letter to handle_option with line number 0,
 * and the configuration reader calls handle_option again with a line number for each option line.
 * The lineno argument decides which letters are accepted. -c, -n and -h count only on the command
 * line. -j counts only in the file. An unknown letter ends the program with the usage text on the
 * command line, but in the file it is logged and skipped. String settings are heap copies owned by
 * these globals and replaced through set_str.
 */
#include "settings.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger.h"
#include "option_text.h"

char *cfgfile = nullptr;
char *modem_dev = nullptr;
char *rngcmd = nullptr;
int debug = 0;
int loglevel = 1;
int ignore_msec = 0;
int echo_off = 0;
int check_only = 0;
int initime = 15;
int max_commands = 16;
int cfg_loaded = 0;
int detached = 0;

namespace {

// A failed copy keeps the old value: a setting is never left half-replaced.
void set_str(char **setting, const char *value)
{
    char *copy = strdup(value);
    if (copy == nullptr) {
        log_line(LOG_ERR, 0, "no memory for setting %s", value);
        return;
    }
    free(*setting);
    *setting = copy;
}

}  // namespace

void set_defaults()
{
    // Setting the defaults through set_str puts them on the heap, so a later -c or -m can free
    // them like any other value; this must run before read_cmdline for the command line to win.
    set_str(&cfgfile, "/etc/bellwatchd.conf");
    set_str(&modem_dev, "/dev/modem");
}

void usage()
{
    fprintf(stderr,
            "bellwatchd %s - runs commands for the ring patterns of a modem's calls, by the smallutils developers\n"
            "usage: %s [-a rngcmd] [-c cfgfile] [-d] [-h] [-i ignore_msec] [-l loglevel]\n"
            "              [-m modem_dev] [-e] [-n] [-t initime] [modem_dev]\n",
            BELLWATCHD_VERSION, "bellwatchd");
    // Every way into usage exits with status 1, the code the start-up tests expect for -h, -? and
    // bad options alike.
    exit(1);
}

// lineno is 0 for the command line, else the configuration line.
int handle_option(int letter, const char *argument, int lineno)
{
    bool from_file = lineno != 0;
    switch (letter) {
    case 'a':
        set_str(&rngcmd, argument);
        break;
    case 'c':
        if (!from_file)
            set_str(&cfgfile, argument);
        break;
    case 'd':
        // A detached daemon has no terminal left to log to.
        if (!detached) {
            debug++;
            // Level 100 lets through the messages at -d's level, but a message logged at a higher
            // verbosity, such as 1000, still stays out.
            loglevel = 100;
        }
        break;
    case 'e':
        echo_off++;
        break;
    case 'i':
        ignore_msec = read_setting_int(argument);
        break;
    case 'l':
        loglevel = read_setting_int(argument);
        break;
    case 'm':
        set_str(&modem_dev, argument);
        break;
    case 'n':
        // -n checks the configuration and exits, and it also raises debug; a -n line in the file
        // changes nothing.
        if (!from_file) {
            check_only++;
            debug++;
        }
        break;
    case 't':
        initime = read_setting_int(argument);
        break;
    case 'j':
        // A configuration line only: the command line stays as it always was.
        if (!from_file)
            usage();
        // usage never returns, so only a configuration line gets this far.
        max_commands = read_setting_int(argument);
        break;
    case 'h':
    case '?':
        if (!from_file)
            usage();
        break;
    default:
        if (!from_file)
            usage();
        // Only a configuration line reaches this, because on the command line usage has already
        // exited.
        log_line(LOG_ERR, 0, "option %c error in conf file, line %d - ignoring", letter, lineno);
        break;
    }
    // The result is 1 for every letter, whether it was applied, ignored or logged as an error.
    return 1;
}

void read_cmdline(int argc, char **argv)
{
    // With opterr at 0, getopt prints nothing itself. An unknown letter, or an option missing its
    // argument, comes back as '?' and ends in usage; -j is not in the option string, so it also
    // comes back this way.
    opterr = 0;
    int letter;
    while ((letter = getopt(argc, argv, "a:c:dl:i:l:m:ent:h?")) != -1)
        handle_option(letter, optarg != nullptr ? optarg : "", 0);
    // Only the first argument left after the options becomes the modem device; any further ones
    // are ignored.
    if (optind < argc)
        set_str(&modem_dev, argv[optind]);
}
