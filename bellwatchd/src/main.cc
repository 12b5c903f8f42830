// bellwatchd: watches the ring-indicator line of a modem and runs the command
// of the ring pattern that a call's rings form.
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "handlers.h"
#include "launcher.h"
#include "logger.h"
#include "modem.h"
#include "null_streams.h"
#include "ringsm.h"
#include "settings.h"

namespace {

void load_config()
{
    if (access(cfgfile, R_OK) != 0) {
        log_line(LOG_STDERR, 0, "cannot open config file %s", cfgfile);
        usage();
    }
    int result = ringsm_read_config(cfgfile, handle_option);
    if (result < 0) {
        log_line(LOG_STDERR, 0, "error in config file, line %d", -result);
        exit(1);
    }
    if (result == RINGSM_CANNOT_OPEN) {
        log_line(LOG_STDERR, 0, "cannot open config file %s", cfgfile);
        usage();
    }
    if (result == RINGSM_NO_MEMORY) {
        log_line(LOG_STDERR, 0, "no memory for the patterns of %s", cfgfile);
        exit(1);
    }
    cfg_loaded = 1;
}

void check_counters()
{
    struct serial_icounter_struct counters = {};
    if (ioctl(modem_fd, TIOCGICOUNT, &counters) != 0) {
        log_line(LOG_STDERR, 0, "needs Linux 1.3.48+, 16xx0 uart");
        usage();
    }
}

// What the starter left open (a service manager's or a shell's files and
// pipes) is no business of a detached daemon; only the modem stays.
void close_inherited_descriptors(int keep)
{
    if (keep > 3)
        close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(keep >= 3 ? static_cast<unsigned>(keep) + 1 : 3, ~0U, 0);
}

void daemonize()
{
    if (debug != 0)
        return;
    pid_t pid = fork();
    if (pid < 0) {
        log_line(LOG_STDERR, 0, "%%m");
        exit(1);
    }
    if (pid > 0)
        exit(0);
    setsid();
    if (chdir("/") != 0) {
        // "/" always exists; nothing to do if it somehow does not.
    }
    umask(077);
    null_standard_streams(-1);
    close_inherited_descriptors(modem_fd);
    detached = 1;
}

void log_start()
{
    char note[100] = "";
    if (ignore_msec > 0)
        snprintf(note, sizeof note, "; rings %ld msec or less apart ignored", static_cast<long>(ignore_msec));
    uid_t uid = getuid();
    char numeric[32];
    const char *name = numeric;
    if (const struct passwd *user = getpwuid(uid))
        name = user->pw_name;
    else
        snprintf(numeric, sizeof numeric, "%u", static_cast<unsigned>(uid));
    log_line(LOG_INFO, 1, "version %s started by %s (uid %d)%s", BELLWATCHD_VERSION, name, static_cast<int>(uid), note);
}

}  // namespace

int main(int argc, char **argv)
{
    fill_blocked_sigs();
    set_defaults();
    read_cmdline(argc, argv);
    load_config();
    if (check_only != 0) {
        log_line(LOG_STDERR, 0, "config file %s -> syntax ok", cfgfile);
        exit(0);
    }
    modem_fd = open_modem(modem_dev, 0, echo_off);
    check_counters();
    daemonize();
    if (debug == 0 && loglevel > 0)
        openlog("bellwatchd", LOG_PID, LOG_DAEMON);
    setup_signals();
    ringsm_init(initime, launch_cmd, arm_alarm, ringsm_logger);
    log_start();
    unblock_handled_signals();
    watch_modem();
}
