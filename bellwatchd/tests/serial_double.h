/* Shared state of the serial-driver test double (serial_double.c), laid out
 * in a file that the test and every process of the program under test map.
 * The test changes it and wakes the waiters through the generation word, a
 * futex. Plain C so that the preloaded library needs no C++ runtime. */
#ifndef SERIAL_DOUBLE_H
#define SERIAL_DOUBLE_H

#include <stdint.h>

#define SERIAL_DOUBLE_STATE_ENV "SERIAL_DOUBLE_STATE"
#define SERIAL_DOUBLE_DEVICE_ENV "SERIAL_DOUBLE_DEVICE"

struct serial_double_state {
    uint32_t generation; /* bumped after every change; waiters sleep on it */
    int32_t present;     /* the device can be opened */
    int32_t has_counters;
    int32_t incarnation; /* bumped when the device vanishes: older descriptors fail with EIO */
    int32_t rng, dcd, cts, dsr;
    int32_t ri_level;
    int32_t opens;        /* successful opens of the device */
    int32_t failed_opens; /* opens refused while the device was away */
    int32_t open_flags;   /* flags of the last open */
    int32_t waiting[16];  /* PIDs of the callers inside TIOCMIWAIT now (0: free); a killed
                             caller leaves its PID behind, which the test clears */
    int32_t waits;        /* TIOCMIWAIT calls so far */
    int32_t tcsets;       /* TCSETS calls so far */
    int32_t wait_fails;   /* TIOCMIWAIT fails at once with EINVAL, as on a port that counts but cannot wait */
    uint8_t termios[64];  /* the kernel's struct termios */
};

#endif
