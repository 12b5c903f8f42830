"""Drive a full-screen terminal program in a real terminal (tmux).

    from tmuxterm import Term
    with Term(["./tzdial"], width=80, height=25, env={"LANG": "C"}) as t:
        t.wait_for("Time Zone")
        t.send("Down", "Enter")          # tmux key names
        t.type("literal text")
        screen = t.screen()              # plain text, one string per row
        colours = t.screen(escapes=True) # with SGR escape sequences
        status = t.wait_exit()

Each Term has its own tmux server on a private socket, so tests never touch
another tmux and ending the test ends only the processes it started.
"""
import os
import shlex
import subprocess
import tempfile
import time


class Term:
    def __init__(self, argv, width=80, height=25, env=None, cwd=None, term="xterm"):
        self.dir = tempfile.mkdtemp(prefix="tmuxterm.")
        self.socket = os.path.join(self.dir, "sock")
        self.status_file = os.path.join(self.dir, "status")
        cmd = " ".join(shlex.quote(a) for a in argv)
        envs = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env or {}).items())
        # The pane stays open after the program ends so its last screen can be read.
        inner = f"env TERM={term} {envs} {cmd}; echo $? > {shlex.quote(self.status_file)}; sleep 86400"
        self._tmux("new-session", "-d", "-x", str(width), "-y", str(height),
                   *(["-c", cwd] if cwd else []), inner)
        self._tmux("set-option", "-g", "status", "off")

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=check,
                              capture_output=True, text=True)

    def send(self, *keys):
        """Send tmux key names ("Enter", "Down", "F12", "C-z", "Tab", "x")."""
        self._tmux("send-keys", "-t", "0", *keys)

    def type(self, text):
        """Type text literally."""
        self._tmux("send-keys", "-t", "0", "-l", text)

    def screen(self, escapes=False):
        args = ["capture-pane", "-p", "-t", "0"]
        if escapes:
            args.append("-e")
        return self._tmux(*args).stdout

    def pane_pid(self):
        return int(self._tmux("display-message", "-p", "-t", "0", "#{pane_pid}").stdout)

    def wait_for(self, text, timeout=10.0, escapes=False):
        """Wait until text shows on the screen; returns the screen."""
        end = time.monotonic() + timeout
        while True:
            s = self.screen(escapes)
            if text in s:
                return s
            if time.monotonic() > end:
                raise TimeoutError(f"{text!r} not on screen after {timeout}s:\n{s}")
            time.sleep(0.05)

    def wait_exit(self, timeout=10.0):
        """Wait for the program to end; returns its exit status."""
        end = time.monotonic() + timeout
        while not os.path.exists(self.status_file) or os.path.getsize(self.status_file) == 0:
            if time.monotonic() > end:
                raise TimeoutError(f"program still running after {timeout}s:\n{self.screen()}")
            time.sleep(0.05)
        with open(self.status_file) as f:
            return int(f.read().strip())

    def close(self):
        self._tmux("kill-server", check=False)
        subprocess.run(["rm", "-rf", self.dir], check=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
