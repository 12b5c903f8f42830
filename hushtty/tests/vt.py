"""The virtual console the hushtty tests lock: tty9, given back always.

    python3 vt.py restore     text mode and console switching for tty9
"""
import contextlib
import fcntl
import os
import struct
import sys
import time

TTY = 9
DEVICE = f"/dev/tty{TTY}"
KDGETMODE, KDSETMODE, KD_TEXT, KD_GRAPHICS = 0x4B3B, 0x4B3A, 0, 1
VT_GETSTATE, VT_ACTIVATE, VT_LOCKSWITCH, VT_UNLOCKSWITCH = 0x5603, 0x5606, 0x560B, 0x560C


def _open():
    return os.open(DEVICE, os.O_RDWR | os.O_NOCTTY)


def _query(request, fmt):
    fd = _open()
    try:
        buf = bytearray(struct.calcsize(fmt))
        fcntl.ioctl(fd, request, buf)
        return struct.unpack(fmt, buf)[0]
    finally:
        os.close(fd)


def mode():
    return _query(KDGETMODE, "i")


def wait_mode(want, timeout=5.0):
    end = time.monotonic() + timeout
    while mode() != want:
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def active():
    return _query(VT_GETSTATE, "HHH")


def switching_locked():
    """Asks for a switch to tty10 and tells whether it was refused; a switch
    that did happen is undone at once."""
    before = active()
    fd = _open()
    try:
        fcntl.ioctl(fd, VT_ACTIVATE, 10)
        time.sleep(0.3)
        now = active()
        if now != before:
            fcntl.ioctl(fd, VT_ACTIVATE, before)
        return now == before
    finally:
        os.close(fd)


def restore():
    fd = _open()
    try:
        fcntl.ioctl(fd, KDSETMODE, KD_TEXT)
        fcntl.ioctl(fd, VT_UNLOCKSWITCH, 0)
    finally:
        os.close(fd)


@contextlib.contextmanager
def exclusive():
    """Holds the machine-wide lock on tty9, so that test runs from several
    build trees never drive the console at the same time."""
    with open("/tmp/hushtty-tty9.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def usable():
    try:
        restore()
        return True
    except OSError:
        return False


if __name__ == "__main__":
    if sys.argv[1:] == ["restore"]:
        if os.path.exists(DEVICE) and os.geteuid() == 0:
            with exclusive():
                restore()
        print("tty9 restored")
