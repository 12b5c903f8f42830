"""The virtual console the hushtty tests lock: tty9, given back always.

    python3 vt.py restore     text mode and console switching for tty9
"""
import contextlib
import fcntl
import os
import shutil
import struct
import sys
import tempfile
import termios
import time

TTY = 9
DEVICE = f"/dev/tty{TTY}"
KDGETMODE, KDSETMODE, KD_TEXT, KD_GRAPHICS = 0x4B3B, 0x4B3A, 0, 1
VT_GETSTATE, VT_ACTIVATE, VT_LOCKSWITCH, VT_UNLOCKSWITCH = 0x5603, 0x5606, 0x560B, 0x560C
TIOCSTI = 0x5412
VCS_MAJOR = 7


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


def type_keys(text):
    """Puts text into tty9's input as if typed at its keyboard (TIOCSTI)."""
    fd = _open()
    try:
        for byte in text.encode():
            fcntl.ioctl(fd, TIOCSTI, bytes([byte]))
    finally:
        os.close(fd)


def clear():
    fd = _open()
    try:
        os.write(fd, b"\033[H\033[2J")
    finally:
        os.close(fd)


def screen():
    """tty9's text, one line per row, as the console holds it (also while in
    graphics mode). The screen-memory device is made in a private folder:
    this machine's /dev may not have it."""
    folder = tempfile.mkdtemp(prefix="hushtty-vcs.")
    fd = _open()  # keeps the console allocated while it is read
    try:
        text, attributes = os.path.join(folder, "vcs"), os.path.join(folder, "vcsa")
        os.mknod(text, 0o600 | 0o020000, os.makedev(VCS_MAJOR, TTY))
        os.mknod(attributes, 0o600 | 0o020000, os.makedev(VCS_MAJOR, 128 + TTY))
        with open(attributes, "rb") as f:
            rows, columns = f.read(2)
        with open(text, "rb") as f:
            data = f.read()
        return "\n".join(data[r * columns:(r + 1) * columns].decode("latin-1").rstrip()
                         for r in range(rows))
    finally:
        os.close(fd)
        shutil.rmtree(folder, ignore_errors=True)


def wait_screen(text, timeout=20.0):
    """Waits until text shows on tty9; returns the screen, or raises."""
    end = time.monotonic() + timeout
    while True:
        s = screen()
        if text in s:
            return s
        if time.monotonic() > end:
            raise TimeoutError(f"{text!r} not on tty9 after {timeout} s:\n{s}")
        time.sleep(0.05)


def input_modes():
    """The local modes of tty9's terminal settings (termios c_lflag)."""
    fd = _open()
    try:
        return termios.tcgetattr(fd)[3]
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
