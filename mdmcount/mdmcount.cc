// mdmcount: prints the serial driver's event counters of a modem's ring
// indicator, carrier detect, clear-to-send and data-set-ready lines, at start
// and each time one of those lines changes.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr const char *DEFAULT_DEVICE = "/dev/modem";
constexpr int WATCHED_LINES = TIOCM_RNG | TIOCM_CD | TIOCM_CTS | TIOCM_DSR;

void print_counters(const serial_icounter_struct &counters)
{
    printf("Count: RI=%6d # CD=%6d # CTS=%6d # DSR=%6d\n", counters.rng, counters.dcd, counters.cts, counters.dsr);
    // Each line is news as it happens, also through a pipe, and the program
    // only ever ends by a signal.
    fflush(stdout);
}

// A port whose driver counts but cannot wait would otherwise print as fast
// as it can; a second's pause keeps it a watcher.
void wait_for_change(int fd)
{
    if (ioctl(fd, TIOCMIWAIT, WATCHED_LINES) != 0 && errno != EINTR)
        sleep(1);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *device = argc == 2 ? argv[1] : DEFAULT_DEVICE;
    int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror("cannot open modem device");
        return 1;
    }
    for (;;) {
        serial_icounter_struct counters = {};
        if (ioctl(fd, TIOCGICOUNT, &counters) != 0)
            return 1;
        print_counters(counters);
        wait_for_change(fd);
    }
}
