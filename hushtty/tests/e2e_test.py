"""hushtty end to end: the real program on the virtual console tty9, its
standard input, output and error and its controlling terminal (graphics mode
and the switch lock are real there), held by tmux; pixels in the headless
back end, users and passwords through nss_wrapper, pam_wrapper and
pam_matrix. tty9 is given back after every test."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SMALLUTILS_SOURCE", os.path.join(HERE, "..", ".."))
BUILD = os.environ["SMALLUTILS_BUILD"]
SANITIZE = os.environ.get("SMALLUTILS_SANITIZE", "OFF") in ("ON", "1", "TRUE")
sys.path.insert(0, os.path.join(SOURCE, "scripts", "testlib"))
sys.path.insert(0, HERE)
from tmuxterm import Term  # noqa: E402
import vt  # noqa: E402

HUSHTTY = os.path.join(BUILD, "bin", "hushtty")
AS_USER = os.path.join(BUILD, "tests", "hushtty_as_user")
NSRUN = os.path.join(SOURCE, "scripts", "testlib", "nsrun")
PAM_MATRIX = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so"
ALICE = 61233  # below the ids whose processes the session test's alarm handler ends
HEADLESS = {"HUSHTTY_BACKEND": "headless", "HUSHTTY_HZ": "100"}
# A sanitizer build's leak checker cannot attach to a process that changed its
# ids, nor to one under a tracer.
NO_LEAK_CHECK = {"ASAN_OPTIONS": "detect_leaks=0"}


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return f"{h:08x}"


class World:
    """Users, passwords and the PAM stack of one test, in a temporary folder."""

    def __init__(self, root_password_field="", alice=False, echo=False):
        self.dir = tempfile.mkdtemp(prefix="hushtty-e2e.")
        os.chmod(self.dir, 0o755)
        users = [f"root:{root_password_field}:0:0:root:/root:/bin/sh"]
        if alice:
            users.append(f"alice:x:{ALICE}:{ALICE}:Alice:/tmp:/bin/sh")
        self._write("passwd", "\n".join(users) + "\n")
        self._write("group", f"root:x:0:\nalice:x:{ALICE}:\n")
        self._write("passdb", "root:rootpw:hushtty\nalice:alicepw:hushtty\n")
        os.mkdir(os.path.join(self.dir, "pam.d"))
        options = " echo" if echo else ""
        self._write("pam.d/hushtty",
                    f"auth required {PAM_MATRIX} passdb={self.dir}/passdb{options}\n")

    def _write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    def env(self, **extra):
        env = dict(HEADLESS)
        env.update({
            "LD_PRELOAD": "libpam_wrapper.so libnss_wrapper.so",
            "PAM_WRAPPER": "1",
            "PAM_WRAPPER_SERVICE_DIR": os.path.join(self.dir, "pam.d"),
            "NSS_WRAPPER_PASSWD": os.path.join(self.dir, "passwd"),
            "NSS_WRAPPER_GROUP": os.path.join(self.dir, "group"),
        })
        if SANITIZE:
            env.update({"ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
                        "PAM_WRAPPER_DISABLE_DEEPBIND": "1",
                        # the name this pam_wrapper release reads instead
                        "UID_WRAPPER_DISABLE_DEEPBIND": "1",
                        "NSS_WRAPPER_DISABLE_DEEPBIND": "1"})
        env.update(extra)
        return env

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def program_pids(term):
    """The processes the terminal's shell started: the program under test."""
    try:
        pane = term.pane_pid()
        with open(f"/proc/{pane}/task/{pane}/children") as f:
            return [int(p) for p in f.read().split()]
    except (OSError, ValueError):
        return []


def program_pid(term):
    return program_pids(term)[0]


class OnTheConsole:
    """A program whose standard input, output and error are tty9, its
    controlling terminal, with the program in the foreground: as a user
    starts it at the console. tmux only holds the process and keeps its exit
    status; keys are typed at tty9 (TIOCSTI) and the screen is tty9's own."""

    def __init__(self, argv, env):
        self.term = Term(["sh", "-c", 'exec setsid -w -c "$0" "$@" <>/dev/tty9 >&0 2>&0', *argv],
                         env=env)

    def pid(self):
        return program_pid(self.term)

    def type(self, text):
        vt.type_keys(text)

    def screen(self):
        return vt.screen()

    def wait_for(self, text, timeout=20):
        return vt.wait_screen(text, timeout)

    def wait_count(self, text, count, timeout=20):
        """Waits until text shows count times on tty9."""
        end = time.monotonic() + timeout
        while self.screen().count(text) < count:
            if time.monotonic() > end:
                raise TimeoutError(f"{text!r} not {count} times on tty9:\n{self.screen()}")
            time.sleep(0.05)

    def wait_exit(self, timeout=20):
        return self.term.wait_exit(timeout)

    def close(self):
        # The locked program ignores the hangup of closing the terminal.
        for pid in program_pids(self.term):
            os.kill(pid, signal.SIGKILL)
        self.term.close()


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists(vt.DEVICE) and vt.usable(),
                     "needs root and the virtual console tty9")
class Locking(unittest.TestCase):
    def setUp(self):
        self.world = None
        self.program = None

    def tearDown(self):
        self.finish()

    def finish(self):
        if self.program:
            self.program.close()
            self.program = None
        vt.restore()
        if self.world:
            self.world.close()
            self.world = None

    def start(self, argv, world, **env):
        self.world = world
        vt.clear()  # nothing of an earlier run's screen may be taken for this one's
        self.program = OnTheConsole(argv, world.env(**env))
        self.keys_asked = 0
        return self.program

    def set_key(self, first, second=None):
        """Answers the key set-up's two prompts (again, when it asks again)."""
        p = self.program
        self.keys_asked += 1
        p.wait_count("Key:", self.keys_asked)
        p.type(first + "\n")
        p.wait_count("Again:", self.keys_asked)
        p.type((first if second is None else second) + "\n")

    def assert_locked(self):
        self.assertTrue(vt.wait_mode(vt.KD_GRAPHICS), "tty9 not in graphics mode")
        self.assertTrue(vt.switching_locked(), "console switching not locked")

    def wake(self, prompt="Enter key to unlock:"):
        """Presses a key and waits for the prompt, in text mode on a screen
        cleared for it."""
        self.program.type("x")
        self.assertTrue(vt.wait_mode(vt.KD_TEXT), "prompt not in text mode")
        self.program.wait_for(prompt)

    def answer(self, text):
        self.program.type(text + "\n")

    def assert_back_in_the_saver(self):
        self.assertTrue(vt.wait_mode(vt.KD_GRAPHICS), "saver not back after a wrong entry")

    def test_key_mode(self):
        t = self.start([HUSHTTY, "stars"], World())
        self.set_key("abc", "abd")  # differ: asked again
        self.set_key("k1")
        self.assert_locked()
        self.wake()
        self.answer("wrong")
        self.assert_back_in_the_saver()
        self.wake()
        self.answer("k1")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(vt.mode(), vt.KD_TEXT)
        # The screen of before the lock, with both key set-ups, and the report.
        screen = t.wait_for("hushtty: 1 failed unlock attempt while locked\n")
        self.assertEqual(screen.count("Key:"), 2)

    def test_empty_key_long_entry_and_end_of_input(self):
        t = self.start([HUSHTTY, "stars", "200", "3"], World())
        self.set_key("")
        self.assert_locked()
        self.wake()
        # 99 bytes count, the rest wakes the saver again at once, and the
        # prompt that comes then drops what is left of the line. End of input
        # at a prompt is the empty entry, which is the key; until that prompt
        # waits, the character is a key that wakes the saver.
        self.answer("y" * 120)
        end = time.monotonic() + 20
        while program_pids(t.term) and not os.path.exists(t.term.status_file):
            self.assertLess(time.monotonic(), end, "end of input did not unlock")
            t.type("\x04")
            time.sleep(0.2)
        self.assertEqual(t.wait_exit(), 0)
        vt.wait_screen("hushtty: 1 failed unlock attempt while locked")

    def test_end_of_input_is_an_empty_entry(self):
        t = self.start([HUSHTTY, "stars"], World())
        self.set_key("k")
        self.assert_locked()
        self.wake()
        t.type("\x04")
        self.assert_back_in_the_saver()
        self.wake()
        self.answer("k")
        self.assertEqual(t.wait_exit(), 0)

    def test_star_arguments_checked_after_the_lock(self):
        t = self.start([HUSHTTY, "stars", "5000", "1"], World())
        self.set_key("k")
        t.wait_for("Number of stars must be between 1 and 2000.")
        self.assertEqual(t.wait_exit(), 255)
        self.assertEqual(vt.mode(), vt.KD_TEXT)

    def test_superuser_password_mode(self):
        t = self.start([HUSHTTY, "stars"], World(root_password_field="x"))
        self.assert_locked()
        self.assertNotIn("Key:", t.screen())
        self.wake("root's password:")
        self.answer("alicepw")  # not root's
        self.assert_back_in_the_saver()
        self.wake("root's password:")
        self.answer("rootpw")
        self.assertEqual(t.wait_exit(), 0)

    def user_lock(self, password, world=None, expect_unlock=True):
        world = world or World(root_password_field="x", alice=True)
        t = self.start([AS_USER, str(ALICE), "hushtty", "stars"], world)
        self.assert_locked()
        self.wake("alice's password:")
        self.answer(password)
        if expect_unlock:
            self.assertEqual(t.wait_exit(), 0)
        else:
            self.assert_back_in_the_saver()
        return t

    def test_user_password_unlocks(self):
        self.user_lock("alicepw")
        self.assertNotIn("failed unlock", vt.screen())

    def test_superuser_password_unlocks_a_user_lock(self):
        self.user_lock("rootpw")

    def test_wrong_password_returns_to_the_saver(self):
        t = self.user_lock("nope", expect_unlock=False)
        self.wake("alice's password:")
        self.answer("alicepw")
        self.assertEqual(t.wait_exit(), 0)

    def test_module_asking_with_echo_fails(self):
        self.user_lock("alicepw", World(root_password_field="x", alice=True, echo=True),
                       expect_unlock=False)

    def test_user_without_password_entry_gets_key_mode(self):
        # The id has no entry in the (wrapped) password database.
        t = self.start([AS_USER, str(ALICE - 1), "hushtty", "stars"],
                       World(root_password_field="x", alice=True))
        self.set_key("k")
        self.assert_locked()
        self.wake()
        self.answer("k")
        self.assertEqual(t.wait_exit(), 0)

    def test_signals_that_would_end_it_give_the_console_back(self):
        # Sent by the user's own processes: SIGSEGV too, which is no fault
        # then, and 32 and 33, which the C library keeps for itself.
        for signo in (signal.SIGUSR1, signal.SIGXCPU, signal.SIGSEGV, 32, 33):
            with self.subTest(signal=signo):
                try:
                    t = self.start([AS_USER, str(ALICE), "hushtty", "stars"],
                                   World(root_password_field="x", alice=True))
                    self.assert_locked()
                    subprocess.run(["/bin/kill", f"-{int(signo)}", str(t.pid())],
                                   user=ALICE, group=ALICE, extra_groups=[], check=True)
                    self.assertEqual(t.wait_exit(), 128 + signo)
                    self.assertEqual(vt.mode(), vt.KD_TEXT)
                    self.assertFalse(vt.switching_locked(), "console switching left locked")
                finally:
                    self.finish()

    def test_signals_ignored_unless_name_ends_in_t(self):
        t = self.start([HUSHTTY, "stars"], World())
        self.set_key("k")
        self.assert_locked()
        os.kill(t.pid(), signal.SIGTERM)
        time.sleep(0.3)
        self.assertEqual(vt.mode(), vt.KD_GRAPHICS)  # still locked
        self.wake()
        self.answer("k")
        self.assertEqual(t.wait_exit(), 0)
        self.finish()

        link_dir = tempfile.mkdtemp()
        try:
            link = os.path.join(link_dir, "locktest")
            os.symlink(HUSHTTY, link)
            t = self.start([link, "stars"], World())
            self.set_key("k")
            self.assert_locked()
            os.kill(t.pid(), signal.SIGTERM)
            self.assertEqual(t.wait_exit(), 128 + signal.SIGTERM)
        finally:
            shutil.rmtree(link_dir)


class Headless(unittest.TestCase):
    """Runs without a console: the showcase's way of drawing."""

    def run_headless(self, *args, **env):
        return self.run_headless_argv([HUSHTTY, *args], **env)

    def run_headless_argv(self, argv, **env):
        full = dict(os.environ, **HEADLESS)
        full.update(HUSHTTY_HZ="0", HUSHTTY_NO_CONSOLE_CHECK="1", **env)
        with open(os.devnull) as devnull:
            return subprocess.run(argv, env=full, stdin=devnull, capture_output=True, text=True,
                                  timeout=60)

    def start_frozen(self, argv, **env):
        """Starts argv headless and returns it once it stopped at frame 5."""
        full = dict(os.environ, **HEADLESS)
        full.update(HUSHTTY_HZ="0", HUSHTTY_NO_CONSOLE_CHECK="1", HUSHTTY_FREEZE="5", **env)
        with open(os.devnull) as devnull:
            p = subprocess.Popen(argv, env=full, stdin=devnull, stdout=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while True:
            with open(f"/proc/{p.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    return p
            if time.monotonic() > end:
                p.kill()
                p.wait()
                self.fail("never stopped at frame 5")
            time.sleep(0.02)

    def test_freeze_stops_at_the_frame_and_ends_on_continue(self):
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "f.png")
            p = self.start_frozen([HUSHTTY, "stars"], HUSHTTY_PNG=png)
            try:
                self.assertTrue(os.path.exists(png))
                os.kill(p.pid, signal.SIGCONT)
                self.assertEqual(p.wait(timeout=30), 0)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()

    def test_scaled_outputs(self):
        with tempfile.TemporaryDirectory() as d:
            raw, png = os.path.join(d, "f.raw"), os.path.join(d, "f.png")
            r = self.run_headless("stars", HUSHTTY_FRAMES="30", HUSHTTY_SCALED="64x60:rgb565",
                                  HUSHTTY_SCALED_RAW=raw, HUSHTTY_SCALED_PNG=png)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.path.getsize(raw), 64 * 60 * 2)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        r = self.run_headless("stars", HUSHTTY_SCALED="64x60:rgb555")
        self.assertEqual(r.returncode, 3)
        self.assertIn("HUSHTTY_SCALED", r.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "outputs are written by root runs only")
    def test_outputs_never_follow_a_planted_link(self):
        outputs = {"HUSHTTY_PNG": "f.png", "HUSHTTY_PAGE": "f.page", "HUSHTTY_SCALED_RAW": "f.raw",
                   "HUSHTTY_SCALED_PNG": "s.png"}
        with tempfile.TemporaryDirectory() as d:
            victim = os.path.join(d, "victim")
            with open(victim, "w") as f:
                f.write("precious")
            # At the temporary name an earlier version wrote through, and at
            # an output's own name (the link is replaced, its target kept).
            planted = [name + ".part" for name in outputs.values()] + ["f.page"]
            for name in planted:
                os.symlink(victim, os.path.join(d, name))
            r = self.run_headless("stars", HUSHTTY_FRAMES="5", HUSHTTY_SCALED="64x60:rgb565",
                                  **{k: os.path.join(d, v) for k, v in outputs.items()})
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(victim) as f:
                self.assertEqual(f.read(), "precious")
            for name in outputs.values():
                path = os.path.join(d, name)
                self.assertTrue(os.path.isfile(path) and not os.path.islink(path), name)
            self.assertEqual(sorted(os.listdir(d)),
                             sorted({"victim", *outputs.values(), *planted}))

    @unittest.skipUnless(os.geteuid() == 0, "needs root for a private file system")
    def test_full_disk_keeps_the_old_output_and_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            script = ('mount -o remount,size=64k "$0" && printf old > "$0/f.png" && '
                      '{ head -c 1M /dev/zero > "$0/fill" 2>/dev/null; '
                      'HUSHTTY_PNG="$0/f.png" "$@"; status=$?; cat "$0/f.png"; echo; ls "$0"; '
                      'exit $status; }')
            r = self.run_headless_argv([NSRUN, "--tmpfs", d, "--", "sh", "-c", script, d, HUSHTTY,
                                        "stars"], HUSHTTY_FRAMES="5")
            self.assertEqual(r.returncode, 3, r.stderr)
            self.assertIn(f"hushtty: graphics: cannot write {d}/f.png: No space left on device",
                          r.stderr)
            self.assertTrue(r.stdout.endswith("old\nf.png\nfill\n"), r.stdout)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("strace"), "needs root and strace")
    def test_asks_not_to_be_killed_for_memory(self):
        # As a set-user-ID run by a user: the saved user id is root.
        argv = [AS_USER, str(ALICE), "hushtty", "stars"]
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "trace")
            r = self.run_headless_argv(["strace", "-f", "-qq", "-e", "trace=openat,write", "-e",
                                        "signal=none", "-o", log, *argv], HUSHTTY_FRAMES="3",
                                       **NO_LEAK_CHECK)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(log) as f:
                trace = f.read()
        opened = re.search(r'openat\(AT_FDCWD, "/proc/self/oom_score_adj", O_WRONLY\|O_CLOEXEC\) = (\d+)',
                           trace)
        self.assertTrue(opened, trace[-3000:])
        self.assertIn(f'write({opened.group(1)}, "-1000", 5)', trace)
        # Where the machine allows it the locker has it; elsewhere it goes on.
        allowed = subprocess.run(["sh", "-c", "echo -1000 > /proc/self/oom_score_adj"],
                                 capture_output=True).returncode == 0
        with open("/proc/self/oom_score_adj") as f:
            inherited = f.read().strip()
        p = self.start_frozen(argv, **NO_LEAK_CHECK)
        try:
            with open(f"/proc/{p.pid}/oom_score_adj") as f:
                self.assertEqual(f.read().strip(), "-1000" if allowed else inherited)
        finally:
            os.kill(p.pid, signal.SIGCONT)
            self.assertEqual(p.wait(timeout=30), 0)


@unittest.skipUnless(os.geteuid() == 0, "needs root for a private /etc")
class TimeLimit(unittest.TestCase):
    def run_with_limit(self, content, *argv):
        world = World(root_password_field="", alice=True)
        try:
            script = 'printf "%s" "$0" > /etc/maxlock; shift; exec "$@"'
            env = world.env(HUSHTTY_FRAMES="3", HUSHTTY_HZ="0", HUSHTTY_NO_CONSOLE_CHECK="1")
            with open(os.devnull) as devnull:
                return subprocess.run([NSRUN, "--overlay", "/etc", "--", "sh", "-c", script, content,
                                       "-", *argv], env=dict(os.environ, **env), stdin=devnull,
                                      capture_output=True, text=True, timeout=60)
        finally:
            world.close()

    def test_limit_applies_to_users_not_to_the_superuser(self):
        message = "---          locking-time is limited to 30 minutes.\t\t   ---\n"
        r = self.run_with_limit("0x1e", AS_USER, str(ALICE), "hushtty", "stars")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(message, r.stdout)
        r = self.run_with_limit("0x1e", HUSHTTY, "stars")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("locking-time", r.stdout)
        # Usage ends the run before the limit file is read.
        r = self.run_with_limit("0x1e", AS_USER, str(ALICE), "hushtty", "-x")
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage:", r.stdout)
        self.assertNotIn("locking-time", r.stdout)


if __name__ == "__main__":
    with vt.exclusive():
        unittest.main(verbosity=2)
