"""Runs the real tzdial for the tests: in a real terminal (tmux), inside a
private mount namespace whose /etc and /var/tmp are throw-away layers, with
a small zone tree (or the system's tzdata) at /usr/share/zoneinfo; the
files it may write are kept before and after each run."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ["SMALLUTILS_SOURCE"]
BUILD = os.environ["SMALLUTILS_BUILD"]
sys.path.insert(0, os.path.join(SOURCE, "scripts", "testlib"))
from tmuxterm import Term  # noqa: E402

# The suite shares two cores with the other subsystems' tests (and the
# sanitizer build is slower): allow more than the helper's default wait.
Term.wait_for.__defaults__ = (30.0, False)
Term.wait_exit.__defaults__ = (30.0,)

TZDIAL = os.path.join(BUILD, "bin", "tzdial")
NSRUN = os.path.join(SOURCE, "scripts", "testlib", "nsrun")
RESYNC_SCRIPT = ("#!/bin/sh\n\n"
                 "if [ -x /etc/rc.d/init.d/vxsync ]; then /etc/rc.d/init.d/vxsync start; fi;\n")
ZONES = ["Africa/Abidjan", "America/New_York", "Etc/UTC", "Europe/Berlin", "Europe/Paris",
         "Japan", "US/Mountain", "US/Pacific", "Zulu"]
BASE_NETWORK = "NETWORKING=yes\n"
NORMAL_KEYS = ("TIMESERVERATBOOT=no\nTIMESERVERTYPE=ntp\nTIMESERVERHOST=(none)\n"
               "TIMESERVERRESYNC=(none)\n")

# Inside the namespace: prepare, snapshot, run the program, snapshot again.
# With "$out/runs" holding 2, the program runs a second time in the same
# namespace (snapshot "again"), as the next run after the first.
INNER = r"""
out=$1; shift
mkdir -p /etc/sysconfig /etc/cron.hourly /etc/cron.daily /etc/cron.weekly /etc/cron.monthly
rm -f /etc/sysconfig/clock /etc/cron.*/timeresync /etc/adjtime
printf 'NETWORKING=yes\n' > /etc/sysconfig/network
printf 'Etc/UTC\n' > /etc/timezone
. "$out/setup.sh"
snapshot() {
  mkdir -p "$1"
  if [ -L /etc/localtime ]; then readlink /etc/localtime > "$1/localtime"
  elif [ -e /etc/localtime ]; then echo "(not a link)" > "$1/localtime"
  else echo "(none)" > "$1/localtime"; fi
  for f in /etc/sysconfig/clock /etc/sysconfig/network /etc/timezone /etc/adjtime; do
    [ -e $f ] && cp -r $f "$1/${f##*/}"
  done
  for p in hourly daily weekly monthly; do
    if [ -e /etc/cron.$p/timeresync ]; then
      cp /etc/cron.$p/timeresync "$1/cron.$p"; stat -c %a /etc/cron.$p/timeresync > "$1/cron.$p.mode"
    fi
  done
  # Temporary files a run may leave: the staged network file and the new
  # files' temporary names beside the files they replace.
  { ls -A /var/tmp/network.temp /etc /etc/sysconfig /etc/cron.* 2>/dev/null |
      grep -e 'network.temp' -e 'tzdial-'; } > "$1/temporaries"
  return 0
}
run() {
  stty -g > "$out/stty-before" 2>/dev/null
  # The program's own complaints alone: the shell's note of a signal that
  # ended it goes to the terminal.
  sh -c 'echo $$ > "$0/pid"; exec "$@" 2>"$0/stderr"' "$out" "$@"
  set -- $?
  stty -g > "$out/stty-after" 2>/dev/null
  return $1
}
snapshot "$out/before"
# shellcheck disable=SC2046
run $(cat "$out/wrapper") "$@"
status=$?
snapshot "$out/after"
if [ "$(cat "$out/runs")" = 2 ]; then
  # A run ended by SIGKILL leaves the terminal as it had set it.
  stty sane 2>/dev/null
  printf '\033[?1049l\033[H\033[2J'
  mv "$out/stderr" "$out/first-stderr"
  echo "$status" > "$out/first-status"
  run "$@"
  status=$?
  snapshot "$out/again"
fi
exit $status
"""


def make_zone_tree(root, zones=ZONES, broken=()):
    """The zones with the system's own data, but those named in broken: a file
    that begins like a zone file and holds no time data."""
    for zone in zones:
        path = os.path.join(root, zone)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if zone == "Zulu":
            os.symlink("Etc/UTC", path)
        elif zone in broken:
            with open(path, "w") as f:
                f.write("TZif\n")
        else:
            shutil.copyfile(os.path.join("/usr/share/zoneinfo", zone), path)
    # Never offered: top-level names in small letters (with all below them)
    # and directories as such.
    for extra in ["posixrules", "zone.tab", "right/Europe/Berlin"]:
        path = os.path.join(root, extra)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").close()
    os.makedirs(os.path.join(root, "Empty"), exist_ok=True)


def read_dir(path):
    files = {}
    if os.path.isdir(path):
        for name in os.listdir(path):
            full = os.path.join(path, name)
            if os.path.isfile(full):
                with open(full, newline="") as f:
                    files[name] = f.read()
            else:
                files[name] = "(directory)"
    return files


class Run:
    """One run of tzdial: inside tmux when a terminal is wanted, else plain."""

    def __init__(self, test, setup="", env=None, args=(), zones="small", user=None,
                 height=25, terminal=True, program=TZDIAL, wrapper=(), broken=(), runs=1):
        self.dir = tempfile.mkdtemp(prefix="tzdial-run.")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)
        with open(os.path.join(self.out, "setup.sh"), "w") as f:
            f.write(setup + "\n")
        with open(os.path.join(self.out, "runs"), "w") as f:
            f.write(f"{runs}\n")
        # Only the first run goes through the wrapper (words without blanks).
        with open(os.path.join(self.out, "wrapper"), "w") as f:
            f.write(" ".join(wrapper) + "\n")
        inner = os.path.join(self.dir, "inner.sh")
        with open(inner, "w") as f:
            f.write(INNER)
        command = [NSRUN, "--state", os.path.join(self.dir, "state"),
                   "--overlay", "/etc", "--overlay", "/var/tmp"]
        if zones == "small":
            tree = os.path.join(self.dir, "zoneinfo")
            make_zone_tree(tree, broken=broken)
            command += ["--bind", tree + ":/usr/share/zoneinfo"]
        elif zones == "empty":
            tree = os.path.join(self.dir, "zoneinfo")
            os.makedirs(tree)
            command += ["--bind", tree + ":/usr/share/zoneinfo"]
        command += ["--", "sh", inner, self.out]
        if user:
            command += ["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"]
        command += [program, *args]
        # The language comes from the case alone, whatever the caller's is;
        # by default a UTF-8 locale, so that frames and arrows are drawn as the
        # Unicode characters the tests look for.
        env = {"LANG": "C.UTF-8", "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": "",
               **(env or {})}
        self.term = None
        if terminal:
            self.term = Term(command, width=80, height=height, env=env)
            test.addCleanup(self.term.close)
        else:
            self.plain = subprocess.run(command, env={**os.environ, **env},
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=30)

    # -- the terminal
    def wait_screen(self, text="Configure Timezone", button="Cancel"):
        """Waits for a form with that title and returns it once drawn whole."""
        self.term.wait_for(text)
        self.term.wait_for(button)
        previous = None
        while True:  # the same screen twice in a row: drawing has finished
            current = self.term.screen()
            if current == previous:
                return current
            previous = current
            time.sleep(0.1)

    def wait_dialog(self):
        return self.wait_screen("Timeserver Options")

    def keys(self, *keys):
        for key in keys:
            self.term.send(key)

    def wait_exit(self):
        return self.term.wait_exit() if self.term else self.plain.returncode

    def escape_dialog_and_accept(self):
        """Leaves the dialog with Escape and accepts the screen with "Ok";
        returns the exit status and the files afterwards."""
        self.keys("Escape")
        self.wait_screen()
        self.keys("BTab", "Enter")  # from "Timeserver..." to "Ok"
        return self.wait_exit(), self.after()

    def inside(self, script):
        """Runs a shell script in the program's mount namespace, meanwhile."""
        subprocess.run(["nsenter", "-t", str(self.pid()), "-m", "--", "sh", "-ec", script],
                       check=True, timeout=30)

    def preview(self):
        """The zone line above the help line."""
        return self.term.screen().splitlines()[-2].strip()

    def pid(self, other_than=None):
        """The running program's id (one other than a first run's, when given)."""
        path = os.path.join(self.out, "pid")
        end = time.monotonic() + 30
        while True:
            try:
                with open(path) as f:
                    pid = int(f.read())
                if pid != other_than:
                    return pid
            except (OSError, ValueError):
                pass
            if time.monotonic() > end:
                raise TimeoutError("no pid")
            time.sleep(0.05)

    def read_out(self, name):
        with open(os.path.join(self.out, name)) as f:
            return f.read()

    def has_out(self, name):
        return os.path.exists(os.path.join(self.out, name))

    # -- the results
    def stderr(self):
        with open(os.path.join(self.out, "stderr")) as f:
            return f.read()

    def before(self):
        return read_dir(os.path.join(self.out, "before"))

    def after(self):
        return read_dir(os.path.join(self.out, "after"))

    def again(self):
        """The files after the second run."""
        return read_dir(os.path.join(self.out, "again"))


def settle(read, done, timeout=30.0):
    """Reads the screen with read() until done(result) holds or time runs out;
    returns the last result (the caller's assertions report a miss)."""
    end = time.monotonic() + timeout
    while True:
        result = read()
        if done(result) or time.monotonic() > end:
            return result
        time.sleep(0.05)


def accept_sequence():
    """Keys that accept the screen from its initial focus (the check box)."""
    return ["F12"]


def choose_berlin(run, toggle_gmt=True):
    """From the initial focus: the GMT box turned over (on, for a clock file
    that says nothing), Europe/Berlin chosen, accepted."""
    run.keys(*(["Space"] if toggle_gmt else []), "Tab", "Home", "Down", "Down", "Down", "F12")
