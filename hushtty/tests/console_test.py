"""hushtty locked from a real interactive shell on the virtual console tty9:
the shell's terminal is tty9 itself (its controlling terminal, with job
control), the locker is started from it as a user would, and keys are typed
at the console (TIOCSTI). The shell is started in tmux. What is checked: the
console opens only to the key; nothing the user's set-up does (a CPU limit,
an interval timer, a pipe, a background job, a missing right) and nothing
that happens to the session (a hang-up, a fault, the time limit) opens it to
someone else, and nothing of the user's screen shows at the prompt. tty9 is
given back after every test."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e_test import ALICE, AS_USER, HEADLESS, HUSHTTY, NO_LEAK_CHECK, NSRUN, World  # noqa: E402
from tmuxterm import Term  # noqa: E402
import vt  # noqa: E402

PROMPT = "shell$ "
# The user's runs of the set-user-ID launcher: headless, and in a sanitizer
# build without the leak checker, which cannot follow the change of ids.
USER_RUN = dict(HEADLESS, **NO_LEAK_CHECK)
# On the user's screen when the console is locked.
SECRET = "mysql --password=db-secret-0451"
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


def terminal(pid):
    """The process's controlling terminal, as a device number."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            tty = int(f.read().rsplit(")", 1)[1].split()[4])
    except OSError:
        return None
    return os.makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00))


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def cpu_seconds(pid):
    """User and system time the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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

    def start_shell(self, env, user=None, maxlock=None, screen_memory=True):
        """bash -i on tty9 as its controlling terminal; as `user` when given,
        with /etc/maxlock holding `maxlock` in a private /etc when given, and
        without tty9's screen memory device in a private /dev when
        screen_memory is false."""
        inner = 'exec setsid -w -c "$@" <>/dev/tty9 >&0 2>&0'
        if maxlock:
            inner = f"printf {maxlock} > /etc/maxlock; {inner}"
        if not screen_memory:
            inner = f"rm /dev/vcsa{vt.TTY}; {inner}"
        argv = ["sh", "-c", inner, "-"]
        if user:
            argv += ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        # Set last: a non-interactive bash on the way (nsrun) drops PS1.
        argv += ["env", f"PS1={PROMPT}", "bash", "--norc", "--noprofile", "-i"]
        private = (["--overlay", "/etc"] if maxlock else []) + ([] if screen_memory else ["--overlay", "/dev"])
        if private:
            argv = [NSRUN, *private, "--", *argv]
        self.term = Term(argv, env=dict(env, TERM="linux", HOME=self.dir))
        vt.wait_screen(PROMPT.rstrip())

    def setuid_locker(self):
        """A set-user-ID copy of the launcher: the locker as a user starts it."""
        locker = os.path.join(self.dir, "hushtty")
        shutil.copy(AS_USER, locker)
        os.chmod(locker, 0o4755)
        return locker

    def user_folder(self):
        """A folder the user may write in."""
        folder = os.path.join(self.dir, "user")
        os.mkdir(folder)
        os.chown(folder, ALICE, ALICE)
        return folder

    def wake(self):
        """A key at the saver brings the prompt, in text mode."""
        vt.type_keys("x")
        self.assertTrue(vt.wait_mode(vt.KD_TEXT, 20), "no prompt after a key")
        return vt.wait_screen("Enter key to unlock:")

    def shell_pid(self):
        # The first bash on tty9 (nsrun on the way is a bash script too).
        for pid in descendants(self.term.pane_pid()):
            if comm(pid) == "bash" and terminal(pid) == os.makedev(4, vt.TTY):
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

    def test_refuses_what_it_could_not_hold(self):
        # Each refused with status 3 and nothing of the console changed; all
        # but the console's own refusal before the key is asked for.
        cases = [
            ("a missing console capability",
             f"capsh --drop=cap_sys_tty_config -- -c '{HUSHTTY} stars'; echo status=$?",
             "Operation not permitted", True),
            ("output into a pipe", f"{HUSHTTY} stars | head -n 4; echo status=${{PIPESTATUS[0]}}",
             "standard output is not the console", False),
            ("a background job", f"{HUSHTTY} stars & wait $!; echo status=$?",
             "not the console's foreground job", False),
            ("a CPU limit that cannot be lifted",
             f"(ulimit -t 2; capsh --drop=cap_sys_resource -- -c '{HUSHTTY} stars'); echo status=$?",
             "cannot lift the limit of CPU time: Operation not permitted", False),
        ]
        self.start_shell(self.world.env())
        for name, command, reason, key_asked in cases:
            with self.subTest(name):
                vt.clear()
                vt.type_keys(command + "\n")
                if key_asked:
                    self.set_key("k")
                screen = vt.wait_screen("\nstatus=")
                # Long lines wrap on the console.
                self.assertIn(f"hushtty: cannot lock the console: {reason}", screen.replace("\n", ""))
                self.assertIn("status=3", screen)
                self.assertEqual("Key:" in screen, key_asked)
                self.assert_given_back()

    def test_cpu_limit_and_interval_timers_do_not_end_the_lock(self):
        # A soft CPU limit of 2 s and a timer of the user's own, left running
        # across exec: either would end the locker from inside.
        locker = self.setuid_locker()
        self.start_shell(dict(USER_RUN, HUSHTTY_HZ="0"), user=ALICE)
        timer = ("import os, signal, sys; signal.setitimer(signal.ITIMER_PROF, 1); "
                 "os.execv(sys.argv[1], sys.argv[1:])")
        vt.type_keys(f"ulimit -S -t 2; {SYSTEM_PYTHON} -c '{timer}' {locker} {ALICE} hushtty stars\n")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        end = time.monotonic() + 120
        while True:
            self.assert_running(pid, "the CPU limit")
            if cpu_seconds(pid) >= 3.5:
                break
            self.assertLess(time.monotonic(), end, "the locker did not use its CPU time")
            time.sleep(0.1)
        self.assert_running(pid, "the CPU limit")
        self.assertEqual(vt.mode(), vt.KD_GRAPHICS, "tty9 given back")
        self.assertTrue(vt.switching_locked(), "switching unlocked")
        self.wake()
        vt.type_keys("k\n")
        self.assertTrue(wait_gone(pid, 20), "the right key did not unlock")
        self.assert_given_back()
        # The user's shell may not write in the test's folder.
        vt.type_keys("echo status=$?\n")
        vt.wait_screen("status=0")

    def lock_over_a_secret(self, screen_memory):
        """Locks over a screen with a password on it and unlocks after a
        wrong key; the prompt must show nothing of that screen. Returns the
        screen after the unlock."""
        self.start_shell(self.world.env(), screen_memory=screen_memory)
        vt.type_keys(f"echo '{SECRET}'\n")
        vt.wait_screen(f"\n{SECRET}")
        vt.type_keys(f"{HUSHTTY} stars\n")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        for attempt in ("wrong", "k"):
            screen = self.wake()
            self.assertNotIn("db-secret", screen)
            self.assertNotIn("Key:", screen, "the key set-up is the user's screen too")
            vt.type_keys(attempt + "\n")
            if attempt == "wrong":
                self.assertTrue(vt.wait_mode(vt.KD_GRAPHICS, 20), "saver not back")
        self.assertTrue(wait_gone(pid, 20), "the right key did not unlock")
        screen = vt.wait_screen("hushtty: 1 failed unlock attempt while locked")
        self.assert_given_back()
        self.assertEqual(self.last_status(), 0)
        return screen

    def test_prompt_shows_nothing_of_the_screen_which_comes_back_after_the_unlock(self):
        screen = self.lock_over_a_secret(screen_memory=True)
        # The user's text as it was, the report below it.
        self.assertIn(f"\n{SECRET}\n", screen)
        self.assertLess(screen.index(SECRET), screen.index("Key:"))
        self.assertLess(screen.index("Again:"), screen.index("hushtty: 1 failed"))

    def test_prompt_shows_nothing_of_the_screen_without_its_screen_memory(self):
        # Without /dev/vcsa9 the screen is cleared and cannot come back.
        screen = self.lock_over_a_secret(screen_memory=False)
        self.assertNotIn("db-secret", screen)

    def test_hang_up_then_the_right_key(self):
        # A logout forced from elsewhere: the user's shell is killed, which
        # hangs up tty9. The console, which the user may not open, is opened
        # anew as root and still takes the key.
        locker = self.setuid_locker()
        self.start_shell(USER_RUN, user=ALICE)
        shell = self.shell_pid()
        vt.type_keys(f"{locker} {ALICE} hushtty stars\n")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        os.kill(shell, signal.SIGKILL)
        self.assertTrue(wait_gone(shell, 20))
        # The hang-up reset tty9's modes; the locker sets its own again.
        end = time.monotonic() + 20
        while vt.input_modes() & (termios.ICANON | termios.ISIG):
            self.assertLess(time.monotonic(), end, "the locker did not take the hung-up console back")
            time.sleep(0.05)
        self.assertEqual(vt.mode(), vt.KD_GRAPHICS)
        self.assertTrue(vt.switching_locked(), "switching unlocked by the hang-up")
        self.wake()
        vt.type_keys("k\n")
        self.assertTrue(wait_gone(pid, 20), "the right key did not unlock the hung-up console")
        self.assert_given_back()

    def test_fault_ends_the_session_before_the_console_is_given_back(self):
        # A real memory fault at frame 300 of the saver: the console comes
        # back only once the user's shell and its jobs are gone, and no other
        # process of the user is touched.
        locker = self.setuid_locker()
        folder = self.user_folder()
        outside = subprocess.Popen([SYSTEM_PYTHON, "-c", REPORTER], user=ALICE, group=ALICE,
                                   extra_groups=[], stdout=subprocess.PIPE, text=True)
        self.pids.append(outside.pid)
        self.addCleanup(outside.stdout.close)
        self.assertEqual(outside.stdout.readline(), "ready\n")
        self.start_shell(dict(USER_RUN, HUSHTTY_TEST_FAULT_FRAME="300"), user=ALICE)
        shell = self.shell_pid()
        job_out = os.path.join(folder, "job")
        script = os.path.join(folder, "reporter.py")
        with open(script, "w") as f:
            f.write(REPORTER)
        vt.type_keys(f"{SYSTEM_PYTHON} {script} > {job_out} &\n")
        end = time.monotonic() + 20
        while "ready" not in read_text(job_out):
            self.assertLess(time.monotonic(), end, "the shell's job did not start")
            time.sleep(0.05)
        vt.type_keys(f"{locker} {ALICE} hushtty stars\n")
        self.set_key("k")
        self.assert_locked()
        pid = self.locker_pid()
        end = time.monotonic() + 60
        while vt.mode() == vt.KD_GRAPHICS:
            self.assertLess(time.monotonic(), end, "no fault within a minute")
            time.sleep(0.02)
        self.assertIn(state(shell), (None, "Z"), "the console was given back to the user's shell")
        self.assertTrue(wait_gone(pid, 20))
        self.assertFalse(vt.switching_locked(), "console switching left locked")
        self.assertEqual(read_text(job_out), "ready\nterm\n", "the shell's job was not ended")
        self.assertIsNone(outside.poll(), "a process of the user outside the console's session ended")

    def test_time_limit_keeps_the_console_locked_until_its_session_is_gone(self):
        # Root's shell is the session of tty9; the user came from it as with
        # su and started the locker (a set-user-ID copy of the launcher). At
        # the limit the user's processes end, and so does root's shell, which
        # would otherwise get the console: the limit is about the console.
        locker = self.setuid_locker()
        self.start_shell(USER_RUN, maxlock="1")
        root_shell = self.shell_pid()
        vt.type_keys(f"setpriv --reuid={ALICE} --regid={ALICE} --clear-groups "
                     f"env PS1=user$ bash --norc --noprofile -i\n")
        vt.wait_screen("\nuser$")  # the prompt, not the command line
        user_shell = next(p for p in descendants(root_shell) if comm(p) == "bash")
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
        self.assertEqual(vt.mode(), vt.KD_GRAPHICS, f"graphics mode given back before SIGKILL:\n{vt.screen()}")
        self.assertTrue(vt.switching_locked(), "switching unlocked while the user's shell lives")
        self.assertIsNotNone(state(user_shell), "the shell ended on SIGTERM")
        self.assertEqual(reporter.stdout.readline(), "term\n")
        reporter.wait(timeout=30)
        self.assertTrue(wait_gone(user_shell, 30), "the user's shell outlived SIGKILL")
        # Root's shell ignores SIGTERM as well; the console stays locked
        # until SIGKILL has ended it.
        end = time.monotonic() + 30
        while True:
            # The mode first: a shell that lives after it was read lived then.
            mode = vt.mode()
            if state(root_shell) in (None, "Z"):
                break
            self.assertEqual(mode, vt.KD_GRAPHICS, "given back while root's shell lives")
            self.assertLess(time.monotonic(), end, "root's shell on the console was not ended")
            time.sleep(0.05)
        self.assertTrue(wait_gone(pid, 30), "the locker did not end after the time limit")
        self.assert_given_back()


if __name__ == "__main__":
    with vt.exclusive():
        unittest.main(verbosity=2)
