// bellwatchd-sim: tries a pattern file without a modem. It replays rings at
// given times through the daemon's state machine and configuration reader and
// prints what the daemon would log, and which commands it would start.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "option_text.h"
#include "replay.h"
#include "ringsm.h"

namespace {

enum SimExit { SIM_OK = 0, SIM_FAILED = 1 };

constexpr const char *PROGRAM = "bellwatchd-sim";
// Far beyond any call, and small enough that the timers' arithmetic in
// microseconds never overflows.
constexpr sim_usec MAX_TIME = 1000000000LL * 1000000;

ReplaySettings settings;

[[noreturn]] void usage()
{
    fprintf(stderr,
            "usage: %s -c FILE [-t SECONDS] TIME...\n"
            "  replays rings at the TIMEs (seconds from the start, decimals allowed) through the\n"
            "  patterns of FILE and prints what bellwatchd would log; no command is run\n",
            PROGRAM);
    exit(SIM_FAILED);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    fprintf(stderr, "%s: ", PROGRAM);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(SIM_FAILED);
}

// The option lines of the file, as the daemon applies them; those that do not
// change how rings are handled (device, log level, foreground) are taken and
// have no effect here, and so is the limit of commands at once: the
// simulation runs no command, so none is ever still running.
int apply_option(int letter, const char *argument, int lineno)
{
    switch (letter) {
    case 'a':
        settings.rngcmd = argument;
        break;
    case 't':
        settings.initime = read_setting_int(argument);
        break;
    case 'i':
        settings.ignore_msec = read_setting_int(argument);
        break;
    case 'c':
    case 'd':
    case 'e':
    case 'l':
    case 'm':
    case 'n':
    case 'h':
    case 'j':
    case '?':
        break;
    default:
        sim_say("option %c error in conf file, line %d - ignoring", letter, lineno);
        break;
    }
    return 1;
}

// Seconds with up to six decimals ("9", "2.5"), as microseconds; -1 if the
// text is anything else.
sim_usec read_time(const char *text)
{
    sim_usec usec = 0;
    const char *at = text;
    for (; *at >= '0' && *at <= '9'; at++) {
        usec = usec * 10 + (*at - '0') * 1000000;
        if (usec > MAX_TIME)
            return -1;
    }
    if (at == text)
        return -1;
    if (*at == '.') {
        sim_usec scale = 100000;
        for (at++; *at >= '0' && *at <= '9'; at++, scale /= 10)
            usec += (*at - '0') * scale;
    }
    return *at == '\0' ? usec : -1;
}

std::vector<sim_usec> read_times(char **texts, int count)
{
    std::vector<sim_usec> times;
    for (int i = 0; i < count; i++) {
        sim_usec at = read_time(texts[i]);
        if (at < 0)
            fail("bad time %s: give seconds from the start, like 9 or 2.5", texts[i]);
        if (!times.empty() && at < times.back())
            fail("time %s comes before the ring ahead of it: give the times in order", texts[i]);
        times.push_back(at);
    }
    return times;
}

void load_patterns(const char *file)
{
    int result = ringsm_read_config(file, apply_option);
    if (result < 0)
        fail("error in config file, line %d", -result);
    if (result == RINGSM_CANNOT_OPEN) {
        int error = errno;
        struct stat info;
        bool other_kind = stat(file, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
        fail("cannot open config file %s (%s)", file, other_kind ? "not a regular file" : strerror(error));
    }
    if (result == RINGSM_NO_MEMORY)
        fail("no memory for the patterns of %s", file);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *file = nullptr;
    opterr = 0;
    int letter;
    while ((letter = getopt(argc, argv, "+c:t:")) != -1) {
        if (letter == 'c')
            file = optarg;
        else if (letter == 't')
            settings.initime = read_setting_int(optarg);
        else
            usage();
    }
    if (file == nullptr || optind >= argc)
        usage();
    std::vector<sim_usec> rings = read_times(argv + optind, argc - optind);
    load_patterns(file);
    replay_rings(rings, settings);
    ringsm_free();
    if (fflush(stdout) != 0 || ferror(stdout))
        fail("cannot write the output (%s)", strerror(errno));
    return SIM_OK;
}
