"""hushtty locked from a real interactive shell on the virtual console tty9:
the shell's terminal is tty9 itself (its controlling terminal, with job
control), the locker is started from it as a user would, and keys are typed
at the console (TIOCSTI). The shell is started in tmux. What is checked: no
key and no missing right opens the console, and the time limit keeps it
locked until the user's processes are gone. tty9 is given back after every
test."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e_test import ALICE, AS_USER, HEADLESS, HUSHTTY, NSRUN, World  # noqa: E402
from tmuxterm import Term  # noqa: E402
import vt  # noqa: E402

PROMPT = "shell$ "
# The user's processes cannot reach an interpreter kept in root's home.
SYSTEM_PYTHON = "/usr/bin/python3"
# A process of the user that notes the time limit's SIGTERM and then ends.
REPORTER = """
import signal, sys, time
def note(*_):
    print("term", flush=True)
    sys.exit(0)
signal.signal(signal.SIGTERM, note)
print("ready", flush=True)
while True:
    time.sleep(60)
"""


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def state(pid):
    """The process's state letter, None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def wait_gone(pid, timeout):
    end = time.monotonic() + timeout
    while state(pid) not in (None, "Z"):
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists(vt.DEVICE) and vt.usable(),
                     "needs root and the virtual console tty9")
class ShellOnTheConsole(unittest.TestCase):
    def setUp(self):
        self.term = None
        self.pids = []
        self.dir = tempfile.mkdtemp(prefix="hushtty-console.")
        os.chmod(self.dir, 0o755)
        self.world = World()
        vt.clear()

    def tearDown(self):
        # The shell is in a session of its own: closing tmux does not end it.
        if self.term:
            self.pids += descendants(self.term.pane_pid())
        for pid in reversed(self.pids):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.term:
            self.term.close()
        vt.restore()
        self.world.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_shell(self, env, user=None, maxlock=None):
        """bash -i on tty9 as its controlling terminal; as `user` when given,
        with /etc/maxlock holding `maxlock` in a private /etc when given."""
        inner = 'exec setsid -w -c "$@" <>/dev/tty9 >&0 2>&0'
        if maxlock:
            inner = f"printf {maxlock} > /etc/maxlock; {inner}"
        argv = ["sh", "-c", inner, "-"]
        if user:
            argv += ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        # Set last: a non-interactive bash on the way (nsrun) drops PS1.
        argv += ["env", f"PS1={PROMPT}", "bash", "--norc", "--noprofile", "-i"]
        if maxlock:
            argv = [NSRUN, "--overlay", "/etc", "--", *argv]
        self.term = Term(argv, env=dict(env, TERM="linux", HOME=self.dir))
        vt.wait_screen(PROMPT.rstrip())

    def shell_pid(self):
        for pid in descendants(self.term.pane_pid()):
            if comm(pid) == "bash":
                return pid
        self.fail("no shell on tty9")

    def locker_pid(self, name="hushtty"):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            for pid in descendants(self.shell_pid()):
                if comm(pid) == name:
                    self.pids.append(pid)
                    return pid
            time.sleep(0.05)
        self.fail(f"no {name} started from the shell:\n{vt.screen()}")

    def set_key(self, key):
        vt.wait_screen("Key:")
        vt.type_keys(key + "\n")
        vt.wait_screen("Again:")
        vt.type_keys(key + "\n")

    def assert_locked(self):
        self.assertTrue(vt.wait_mode(vt.KD_GRAPHICS, 20), "tty9 not in graphics mode")
        self.assertTrue(vt.switching_locked(), "console switching not locked")

    def assert_given_back(self):
        self.assertEqual(vt.mode(), vt.KD_TEXT, "tty9 left in graphics mode")
        self.assertFalse(vt.switching_locked(), "console switching left locked")

    def assert_running(self, pid, after):
        self.assertNotIn(state(pid), (None, "Z", "T", "t"), f"locker stopped or ended after {after}")

    def last_status(self):
        """Has the shell write the status of its last command, which also
        shows that the shell reads the keyboard again."""
        done = os.path.join(self.dir, "done")
        vt.type_keys(f"echo $? > {done}\n")
        end = time.monotonic() + 20
        while not os.path.exists(done) or os.path.getsize(done) == 0:
            self.assertLess(time.monotonic(), end, f"the shell does not run commands:\n{vt.screen()}")
            time.sleep(0.05)
        with open(done) as f:
            status = int(f.read())
        os.unlink(done)
        return status

    def test_signal_characters_are_only_keys(self):
        self.start_shell(self.world.env())
        marker = os.path.join(self.dir, "ran")
        vt.type_keys(f"{HUSHTTY} stars\n")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        for name, char in (("suspend", "\x1a"), ("interrupt", "\x03"), ("quit", "\x1c")):
            # In the saver the character wakes the prompt like any key ...
            vt.type_keys(char)
            self.assertTrue(vt.wait_mode(vt.KD_TEXT, 20), f"no prompt after the {name} character")
            self.assert_running(pid, name)
            # ... and at the prompt it is part of a (wrong) entry.
            vt.type_keys(f"{char}touch {marker}\n")
            self.assertTrue(vt.wait_mode(vt.KD_GRAPHICS, 20), f"saver not back after {name}")
            self.assert_running(pid, name)
            self.assertTrue(vt.switching_locked(), f"switching unlocked after {name}")
        vt.type_keys("x")
        self.assertTrue(vt.wait_mode(vt.KD_TEXT, 20))
        vt.type_keys("k\n")
        self.assertTrue(wait_gone(pid, 20), "the right key did not unlock")
        vt.wait_screen("hushtty: 3 failed unlock attempts while locked")
        self.assert_given_back()
        # The shell has its keyboard back only now; the locker ended with 0.
        self.assertEqual(self.last_status(), 0)
        self.assertFalse(os.path.exists(marker), "the shell ran a command typed while locked")

    def test_refuses_without_the_console_capability(self):
        self.start_shell(self.world.env())
        vt.type_keys(f"capsh --drop=cap_sys_tty_config -- -c '{HUSHTTY} stars'; echo status=$?\n")
        self.set_key("k")
        screen = vt.wait_screen("\nstatus=")
        self.assertIn("hushtty: cannot lock the console: Operation not permitted", screen)
        self.assertIn("status=3", screen)
        self.assert_given_back()

    def test_time_limit_keeps_the_console_locked_until_the_user_is_gone(self):
        # The user's own shell (which ignores SIGTERM) is the session of tty9,
        # the locker a set-user-ID copy of the launcher, as a user starts it.
        locker = os.path.join(self.dir, "hushtty")
        shutil.copy(AS_USER, locker)
        os.chmod(locker, 0o4755)
        self.start_shell(HEADLESS, user=ALICE, maxlock="1")
        shell = self.shell_pid()
        reporter = subprocess.Popen([SYSTEM_PYTHON, "-c", REPORTER], user=ALICE, group=ALICE,
                                    extra_groups=[], stdout=subprocess.PIPE, text=True)
        self.pids.append(reporter.pid)
        self.addCleanup(reporter.stdout.close)
        self.assertEqual(reporter.stdout.readline(), "ready\n")
        vt.type_keys(f"{locker} {ALICE} hushtty stars\n")
        vt.wait_screen("locking-time is limited to 1 minutes.")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        # A minute later SIGTERM reaches the user's processes, SIGKILL 2 s after.
        ready, _, _ = select.select([reporter.stdout], [], [], 150)
        self.assertTrue(ready, "no SIGTERM at the time limit")
        self.assertEqual(vt.mode(), vt.KD_GRAPHICS, "graphics mode given back before SIGKILL")
        self.assertTrue(vt.switching_locked(), "switching unlocked while the user's shell lives")
        self.assertIsNotNone(state(shell), "the shell ended on SIGTERM")
        self.assertEqual(reporter.stdout.readline(), "term\n")
        reporter.wait(timeout=30)
        # The shell's end hangs up every descriptor on tty9; the console is
        # given back all the same.
        self.assertTrue(wait_gone(shell, 30), "the user's shell outlived SIGKILL")
        self.assertTrue(wait_gone(pid, 30), "the locker did not end after the time limit")
        self.assert_given_back()


if __name__ == "__main__":
    with vt.exclusive():
        unittest.main(verbosity=2)
