"""One QEMU guest under the test's control.

The guest has two serial lines, both unix sockets owned by the test: the first
is the kernel console, the second carries the guest's command agent (a shell
loop in /init). Screen dumps and the keyboard go through QMP, QEMU's
machine-readable monitor: the locker runs on the guest's first virtual
console, which its keyboard types into.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path


class GuestError(Exception):
    pass


def _end_with_parent():
    """QEMU gets SIGKILL when the test dies, even by SIGKILL (a CTest time-out)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Channel:
    """A serial line: everything the guest writes is kept and logged."""

    def __init__(self, sock, log_path):
        self._sock = sock
        self._log = open(log_path, "wb")
        self._data = bytearray()
        self._cond = threading.Condition()
        self.closed = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                chunk = self._sock.recv(65536)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self.closed = True
                    self._cond.notify_all()
                    return
                self._data += chunk.replace(b"\r", b"")
                self._log.write(chunk.replace(b"\r", b""))
                self._log.flush()
                self._cond.notify_all()

    @property
    def position(self):
        with self._cond:
            return len(self._data)

    def text(self, since=0):
        with self._cond:
            return self._data[since:].decode(errors="replace")

    def wait_for(self, pattern, timeout, since=0):
        """The first match of `pattern` in the output from `since` on."""
        regex = re.compile(pattern.encode() if isinstance(pattern, str) else pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                match = regex.search(self._data, since)
                if match:
                    return match
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self._cond.wait(min(left, 0.5))

    def note(self, text):
        """Writes text into the log among what the guest wrote."""
        with self._cond:
            self._log.write(text.encode())
            self._log.flush()

    def send(self, data, note=None):
        """Sends data; `note` goes into the log in its place, to tell what
        was sent among what the guest wrote."""
        data = data.encode() if isinstance(data, str) else data
        if note is not None:
            self.note(note)
        self._sock.sendall(data)

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._thread.join(timeout=2)
        self._log.close()


_UNSHIFTED = {" ": "spc", "\n": "ret", "-": "minus", "=": "equal", "[": "bracket_left",
              "]": "bracket_right", "\\": "backslash", ";": "semicolon", "'": "apostrophe",
              "`": "grave_accent", ",": "comma", ".": "dot", "/": "slash", "\t": "tab"}
_SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8",
            "(": "9", ")": "0", "_": "minus", "+": "equal", "{": "bracket_left",
            "}": "bracket_right", "|": "backslash", ":": "semicolon", '"': "apostrophe",
            "~": "grave_accent", "<": "comma", ">": "dot", "?": "slash"}


def _qcodes(char):
    """The keys, as QEMU names them, that type char on a US keyboard."""
    if "a" <= char <= "z" or "0" <= char <= "9":
        return [char]
    if "A" <= char <= "Z":
        return ["shift", char.lower()]
    if char in _UNSHIFTED:
        return [_UNSHIFTED[char]]
    if char in _SHIFTED:
        return ["shift", _SHIFTED[char]]
    if 1 <= ord(char) <= 26:
        return ["ctrl", chr(ord("a") + ord(char) - 1)]
    raise ValueError(f"no key types {char!r}")


class Guest:
    def __init__(self, name, kernel_image, initrd, append, workdir):
        self.name = name
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self._kernel_image = kernel_image
        self._initrd = initrd
        self._append = append
        self.process = None
        self.console = None
        self.agent = None
        self._qmp = None
        self._dumps = 0
        # Unix socket paths are short (108 bytes): not below a deep build tree.
        self._socket_dir = tempfile.mkdtemp(prefix="hushtty-vm-")

    def _socket_path(self, name):
        return os.path.join(self._socket_dir, f"{name}.sock")

    def start(self):
        argv = [
            "qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nodefaults", "-no-reboot",
            "-vga", "std", "-display", "none",
            "-kernel", str(self._kernel_image), "-initrd", str(self._initrd), "-append", self._append,
            "-chardev", f"socket,id=console,path={self._socket_path('console')},server=on,wait=on",
            "-serial", "chardev:console",
            "-chardev", f"socket,id=agent,path={self._socket_path('agent')},server=on,wait=on",
            "-serial", "chardev:agent",
            "-qmp", f"unix:{self._socket_path('qmp')},server=on,wait=off",
        ]
        self._qemu_log = open(self.workdir / "qemu.log", "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._qemu_log,
                                        stderr=subprocess.STDOUT, preexec_fn=_end_with_parent)
        # QEMU waits for each serial socket in turn before it creates the next.
        self.console = Channel(self._connect("console"), self.workdir / "console.log")
        self.agent = Channel(self._connect("agent"), self.workdir / "agent.log")
        qmp = self._connect("qmp")
        qmp.settimeout(30)  # a hung QEMU ends the step instead of the test run
        self._qmp = qmp.makefile("rwb")
        self._qmp_command("qmp_capabilities")

    def _connect(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise GuestError(f"QEMU ended with status {self.process.returncode}: "
                                 + (self.workdir / "qemu.log").read_text(errors="replace"))
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(self._socket_path(name))
                return sock
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"QEMU's {name} socket did not open")
                time.sleep(0.05)

    def _qmp_command(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self._qmp.write(json.dumps(request).encode() + b"\n")
        self._qmp.flush()
        while True:
            line = self._qmp.readline()
            if not line:
                raise GuestError(f"QMP closed during {command}")
            reply = json.loads(line)
            if "error" in reply:
                raise GuestError(f"QMP {command}: {reply['error'].get('desc')}")
            if "return" in reply:
                return reply["return"]

    def press(self, text, hold_ms=10):
        """Types text on the guest's keyboard (QEMU's PS/2 keyboard, a US
        layout): what a person at the console would type, into whatever
        console is in front. A control character is its key with Ctrl held."""
        self.agent.note(f"[keys pressed: {text!r}]\n")
        for char in text:
            # QEMU queues the events of successive commands in order.
            keys = [{"type": "qcode", "data": qcode} for qcode in _qcodes(char)]
            self._qmp_command("send-key", keys=keys, **{"hold-time": hold_ms})

    def screendump(self, label):
        """The screen as QEMU shows it, as a PPM file in the work folder."""
        self._dumps += 1
        path = self.workdir / f"dump-{self._dumps:02d}-{label}.ppm"
        self._qmp_command("screendump", filename=str(path))
        return path

    def run(self, command, timeout=20):
        """Runs one shell line in the guest's agent; returns its output."""
        since = self.agent.position
        self.agent.send(command + "\n", note=f"$ {command}\n")
        match = self.agent.wait_for(rb"@@END (\d+)\n", timeout, since)
        if not match:
            raise GuestError(f"guest command did not finish in {timeout} s: {command}")
        output = self.agent.text(since)[: match.start() - since]
        output = "".join(l for l in output.splitlines(True) if not l.startswith("@@EXIT"))
        status = int(match.group(1))
        if status != 0:
            raise GuestError(f"guest command failed with status {status}: {command}\n{output}")
        return output

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for channel in (self.console, self.agent):
            if channel:
                channel.close()
        if self._qmp:
            try:
                self._qmp.close()
            except OSError:
                pass
        if self.process:
            self._qemu_log.close()
        shutil.rmtree(self._socket_dir, ignore_errors=True)
