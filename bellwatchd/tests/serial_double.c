/* A test double of the Linux serial driver, preloaded into the unmodified
 * programs. For the one device path named in SERIAL_DOUBLE_DEVICE it serves
 * open, TIOCMIWAIT, TIOCGICOUNT, TCGETS and TCSETS from the state file named
 * in SERIAL_DOUBLE_STATE, behaving as the driver does: a wait reports only
 * changes that happen after the call, the ring counter grows when a
 * ring-indicator pulse ends, and a handled signal ends the wait with EINTR.
 * Every other path and descriptor goes to the C library untouched, so no real
 * serial port is ever opened through it. */
#define _GNU_SOURCE
#include "serial_double.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* From <sys/ioctl.h>, which clashes with <asm/termbits.h>. */
#ifndef TIOCM_RNG
#define TIOCM_RNG 0x080
#define TIOCM_CAR 0x040
#define TIOCM_CTS 0x020
#define TIOCM_DSR 0x100
#endif

#define MAX_FDS 1024

/* TCGETS and TCSETS copy the whole kernel structure in and out of the space
 * the state file keeps for it. */
_Static_assert(sizeof(struct termios) <= sizeof(((struct serial_double_state *)0)->termios),
               "struct termios does not fit the space the state file keeps for it");

static char device_path[PATH_MAX];
static struct serial_double_state *state;
static int32_t fake_fd_incarnation[MAX_FDS]; /* incarnation + 1; 0: not the device */

typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static void *next_symbol(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL)
        abort();
    return symbol;
}

static int real_openat(int dir, const char *path, int flags, mode_t mode)
{
    static openat_fn next;
    if (next == NULL)
        next = (openat_fn)next_symbol("openat");
    return next(dir, path, flags, mode);
}

static int map_state(void)
{
    if (state != NULL)
        return 1;
    const char *file = getenv(SERIAL_DOUBLE_STATE_ENV);
    if (file == NULL)
        return 0;
    int fd = real_openat(AT_FDCWD, file, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    void *mapped = mmap(NULL, sizeof *state, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return 0;
    state = mapped;
    return 1;
}

__attribute__((constructor)) static void read_environment(void)
{
    const char *device = getenv(SERIAL_DOUBLE_DEVICE_ENV);
    if (device != NULL && strlen(device) < sizeof device_path)
        strcpy(device_path, device);
}

static int is_device(const char *path) { return device_path[0] != '\0' && path != NULL && strcmp(path, device_path) == 0; }

static int load(const int32_t *field) { return __atomic_load_n(field, __ATOMIC_SEQ_CST); }
static void add(int32_t *field, int32_t n) { __atomic_fetch_add(field, n, __ATOMIC_SEQ_CST); }

static int open_device(int flags)
{
    if (!map_state()) {
        errno = ENODEV;
        return -1;
    }
    if (!load(&state->present)) {
        add(&state->failed_opens, 1);
        errno = ENOENT;
        return -1;
    }
    int fd = real_openat(AT_FDCWD, "/dev/null", O_RDONLY | (flags & O_CLOEXEC), 0);
    if (fd < 0)
        return -1;
    if (fd >= MAX_FDS) {
        close(fd);
        errno = EMFILE;
        return -1;
    }
    fake_fd_incarnation[fd] = load(&state->incarnation) + 1;
    __atomic_store_n(&state->open_flags, flags, __ATOMIC_SEQ_CST);
    add(&state->opens, 1);
    return fd;
}

static int is_fake(int fd) { return fd >= 0 && fd < MAX_FDS && fake_fd_incarnation[fd] != 0; }

static int device_gone(int fd)
{
    return !load(&state->present) || fake_fd_incarnation[fd] != load(&state->incarnation) + 1;
}

struct counts {
    int rng, dcd, cts, dsr;
};

static struct counts read_counts(void)
{
    struct counts c = {load(&state->rng), load(&state->dcd), load(&state->cts), load(&state->dsr)};
    return c;
}

static int counts_changed(unsigned long mask, struct counts before, struct counts now)
{
    return ((mask & TIOCM_RNG) && now.rng != before.rng) || ((mask & TIOCM_CAR) && now.dcd != before.dcd) ||
           ((mask & TIOCM_CTS) && now.cts != before.cts) || ((mask & TIOCM_DSR) && now.dsr != before.dsr);
}

#define WAIT_SLOTS ((int)(sizeof state->waiting / sizeof state->waiting[0]))

static int enter_wait(void)
{
    int32_t pid = (int32_t)getpid();
    for (int slot = 0; slot < WAIT_SLOTS; slot++) {
        int32_t free_slot = 0;
        if (__atomic_compare_exchange_n(&state->waiting[slot], &free_slot, pid, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return slot;
    }
    return -1;
}

static void leave_wait(int slot)
{
    if (slot >= 0)
        __atomic_store_n(&state->waiting[slot], 0, __ATOMIC_SEQ_CST);
}

static int wait_for_change(int fd, unsigned long mask)
{
    struct counts before = read_counts();
    int slot = enter_wait();
    add(&state->waits, 1);
    int result = 0;
    for (;;) {
        uint32_t generation = __atomic_load_n(&state->generation, __ATOMIC_SEQ_CST);
        if (device_gone(fd)) {
            errno = EIO;
            result = -1;
            break;
        }
        /* Also ends a wait that began before the switch was set. */
        if (load(&state->wait_fails)) {
            errno = EINVAL;
            result = -1;
            break;
        }
        if (counts_changed(mask, before, read_counts()))
            break;
        if (syscall(SYS_futex, &state->generation, FUTEX_WAIT, generation, NULL, NULL, 0) != 0 && errno == EINTR) {
            result = -1;
            break;
        }
    }
    leave_wait(slot);
    return result;
}

static int device_ioctl(int fd, unsigned long request, void *argument)
{
    if (device_gone(fd)) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case TIOCMIWAIT:
        return wait_for_change(fd, (unsigned long)argument);
    case TIOCGICOUNT: {
        if (!load(&state->has_counters)) {
            errno = EINVAL;
            return -1;
        }
        struct serial_icounter_struct counters;
        memset(&counters, 0, sizeof counters);
        struct counts c = read_counts();
        counters.rng = c.rng;
        counters.dcd = c.dcd;
        counters.cts = c.cts;
        counters.dsr = c.dsr;
        memcpy(argument, &counters, sizeof counters);
        return 0;
    }
    case TCGETS:
        memcpy(argument, state->termios, sizeof(struct termios));
        return 0;
    case TCSETS:
        memcpy(state->termios, argument, sizeof(struct termios));
        add(&state->tcsets, 1);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (is_fake(fd) && state != NULL)
        return device_ioctl(fd, request, argument);
    static ioctl_fn next;
    if (next == NULL)
        next = (ioctl_fn)next_symbol("ioctl");
    return next(fd, request, argument);
}

/* The mode argument is there only when the flags ask for a new file. */
static int open_common(int dir, const char *path, int flags, va_list args)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    if (is_device(path))
        return open_device(flags);
    return real_openat(dir, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_common(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_common(dir, path, flags, args);
    va_end(args);
    return fd;
}

int close(int fd)
{
    if (fd >= 0 && fd < MAX_FDS)
        fake_fd_incarnation[fd] = 0;
    static close_fn next;
    if (next == NULL)
        next = (close_fn)next_symbol("close");
    return next(fd);
}
