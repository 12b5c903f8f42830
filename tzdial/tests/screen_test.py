"""The real tzdial in a real terminal (tmux), each run inside a private mount
namespace whose /etc and /var/tmp are throw-away layers, with a small zone
tree (or the system's tzdata) at /usr/share/zoneinfo."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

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
INNER = r"""
out=$1; shift
mkdir -p /etc/sysconfig /etc/cron.hourly /etc/cron.daily /etc/cron.weekly /etc/cron.monthly
rm -f /etc/sysconfig/clock /etc/cron.*/timeresync
printf 'NETWORKING=yes\n' > /etc/sysconfig/network
. "$out/setup.sh"
snapshot() {
  mkdir -p "$1"
  if [ -L /etc/localtime ]; then readlink /etc/localtime > "$1/localtime"
  elif [ -e /etc/localtime ]; then echo "(not a link)" > "$1/localtime"
  else echo "(none)" > "$1/localtime"; fi
  for f in clock network; do [ -e /etc/sysconfig/$f ] && cp -r /etc/sysconfig/$f "$1/$f"; done
  for p in hourly daily weekly monthly; do
    if [ -e /etc/cron.$p/timeresync ]; then
      cp /etc/cron.$p/timeresync "$1/cron.$p"; stat -c %a /etc/cron.$p/timeresync > "$1/cron.$p.mode"
    fi
  done
  # Temporary files a run may leave: the staged network file and the new
  # link's or clock file's temporary names.
  { ls -A /var/tmp/network.temp /etc /etc/sysconfig 2>/dev/null | grep -e 'network.temp' -e 'tzdial-'; } \
    > "$1/temporaries"
  return 0
}
snapshot "$out/before"
sh -c 'echo $$ > "$0/pid"; exec "$@"' "$out" "$@" 2>"$out/stderr"
status=$?
snapshot "$out/after"
exit $status
"""


def make_zone_tree(root, zones=ZONES):
    for zone in zones:
        path = os.path.join(root, zone)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if zone == "Zulu":
            os.symlink("Etc/UTC", path)
        else:
            with open(path, "w") as f:
                f.write("TZif\n")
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
                 height=25, terminal=True, program=TZDIAL, wrapper=()):
        self.dir = tempfile.mkdtemp(prefix="tzdial-run.")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)
        with open(os.path.join(self.out, "setup.sh"), "w") as f:
            f.write(setup + "\n")
        inner = os.path.join(self.dir, "inner.sh")
        with open(inner, "w") as f:
            f.write(INNER)
        command = [NSRUN, "--state", os.path.join(self.dir, "state"),
                   "--overlay", "/etc", "--overlay", "/var/tmp"]
        if zones == "small":
            tree = os.path.join(self.dir, "zoneinfo")
            make_zone_tree(tree)
            command += ["--bind", tree + ":/usr/share/zoneinfo"]
        elif zones == "empty":
            tree = os.path.join(self.dir, "zoneinfo")
            os.makedirs(tree)
            command += ["--bind", tree + ":/usr/share/zoneinfo"]
        command += ["--", "sh", inner, self.out]
        if user:
            command += ["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"]
        command += [*wrapper, program, *args]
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

    def pid(self):
        path = os.path.join(self.out, "pid")
        end = time.monotonic() + 10
        while not os.path.exists(path) or os.path.getsize(path) == 0:
            if time.monotonic() > end:
                raise TimeoutError("no pid")
            time.sleep(0.05)
        with open(path) as f:
            return int(f.read())

    # -- the results
    def stderr(self):
        with open(os.path.join(self.out, "stderr")) as f:
            return f.read()

    def before(self):
        return read_dir(os.path.join(self.out, "before"))

    def after(self):
        return read_dir(os.path.join(self.out, "after"))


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


def cells(escaped_line):
    """Splits one captured line into (character, SGR parameters) cells."""
    result, attrs = [], ()
    for match in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b])", escaped_line):
        if match.group(2) is not None:
            result.append((match.group(2), attrs))
        else:
            params = tuple(p for p in match.group(1).split(";") if p)
            attrs = () if params in ((), ("0",)) else attrs + params
    return result


def colours(attrs):
    """The last foreground and background colour codes of an SGR history."""
    fg = next((a for a in reversed(attrs) if a in {"30", "31", "32", "33", "34", "35", "36",
                                                   "37", "39"}), None)
    bg = next((a for a in reversed(attrs) if a in {"40", "41", "42", "43", "44", "45", "46",
                                                   "47", "49"}), None)
    return fg, bg


class Refusals(unittest.TestCase):
    """Checks made before the screen opens: message, status, nothing written."""

    def test_refusals(self):
        p = TZDIAL
        cases = [
            ("not root, wrong argument", "", ["--25line", "more"], "65534",
             f"{p}: unexpected arguments\n{p}: can only be run as root\n"),
            ("localtime a regular file", "rm -f /etc/localtime; echo x > /etc/localtime", [],
             None, f"{p}: /etc/localtime is not a symlink.  Please remove it and run {p} again\n"),
            ("bad clock file", "printf '# c\\nUTC=true\\nZONE=x\\n' > /etc/sysconfig/clock", [],
             None, f"{p}: line 3 unexpected in /etc/sysconfig/clock:\n"
                   f"{p}: critical error reading /etc/sysconfig/clock\n"),
            ("mismatched quotes", "printf 'UTC=\"true\\n' > /etc/sysconfig/clock", ["--50line"],
             None, f"{p}: mismatched quotes on line 1 in /etc/sysconfig/clock\n"
                   f"{p}: critical error reading /etc/sysconfig/clock\n"),
        ]
        for name, setup, args, user, message in cases:
            with self.subTest(name):
                run = Run(self, setup=setup, args=args, user=user, terminal=False)
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                self.assertEqual(run.after(), run.before())


class ZoneScreen(unittest.TestCase):

    def test_current_zone_for_each_link_form(self):
        p = TZDIAL
        cases = [
            ("absolute link", "ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime", {},
             "Europe/Berlin", ""),
            ("relative link", "ln -sfn ../usr/share/zoneinfo/Europe/Berlin /etc/localtime", {},
             "Europe/Berlin", ""),
            ("other zone folder", "ln -sfn /usr/lib/zoneinfo/Europe/Berlin /etc/localtime", {},
             "Europe/Berlin", ""),
            ("no link, LANG=ja", "rm -f /etc/localtime", {"LANG": "ja_JP.UTF-8"}, "Japan", ""),
            ("no link, no LANG", "rm -f /etc/localtime", {"LANG": ""}, "US/Mountain", ""),
            ("no link, LANG not ja", "rm -f /etc/localtime", {}, "US/Mountain", ""),
            ("no link, ja later in LANG", "rm -f /etc/localtime", {"LANG": "en_ja"},
             "US/Mountain", ""),
            ("zone not in the list", "ln -sfn /usr/share/zoneinfo/Asia/Tokyo /etc/localtime", {},
             "Africa/Abidjan", ""),
            ("no zoneinfo part", "ln -sfn /somewhere/Berlin /etc/localtime", {},
             "Africa/Abidjan",
             f"{p}: /etc/localtime points to unknown timezone /somewhere/Berlin\n"
             f" {p}: current value will be ignored\n"),
        ]
        for name, setup, env, zone, message in cases:
            with self.subTest(name):
                run = Run(self, setup=setup, env=env)
                run.wait_screen()
                run.keys(*accept_sequence())
                self.assertEqual(run.wait_exit(), 0)
                after = run.after()
                self.assertEqual(after["localtime"], "../usr/share/zoneinfo/" + zone + "\n")
                self.assertEqual(run.stderr(), message)

    def test_accept_writes_link_clock_and_normal_keys(self):
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Japan /etc/localtime\n"
                              "printf 'CLOCKMODE=\"GMT\"\\nARC=yes\\n' > /etc/sysconfig/clock\n"
                              "printf 'NETWORKING=yes\\nTIMESERVERATBOOT=1\\nHOSTNAME=b' "
                              "> /etc/sysconfig/network")
        screen = run.wait_screen()
        self.assertIn("[*] Hardware clock set to GMT", screen)
        run.keys("Tab", "Down", "Tab", "Enter")  # list: Japan -> US/Mountain, then "Ok"
        self.assertEqual(run.wait_exit(), 0)
        after = run.after()
        self.assertEqual(after["localtime"], "../usr/share/zoneinfo/US/Mountain\n")
        self.assertEqual(after["clock"], "UTC=true\nARC=false\n")
        self.assertEqual(after["network"],
                         "NETWORKING=yes\nHOSTNAME=b\nTIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\n"
                         "TIMESERVERHOST=(none)\nTIMESERVERRESYNC=(none)\n")
        self.assertEqual(run.stderr(), "")

    def test_list_offers_capitalised_files_in_sorted_order(self):
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime",
                  height=40)
        run.wait_screen()
        run.keys("Tab")  # the list takes the focus: its current item shows active

        def scan():
            plain = run.term.screen().splitlines()
            escaped = run.term.screen(escapes=True).splitlines()
            offered, current = [], {}
            for row, line in enumerate(plain):
                for zone in ZONES + ["posixrules", "zone.tab", "right/Europe/Berlin", "Empty"]:
                    if re.search(r"│\s+" + re.escape(zone) + r"\s", line):
                        offered.append(zone)
                        current[zone] = colours(cells(escaped[row])[line.index(zone)][1])
            return offered, current

        offered, by_zone = settle(scan, lambda r: r[1].get("Europe/Berlin") != ("37", "44"))
        self.assertEqual(offered, ZONES)
        # The current item stands out from the others, which are drawn in the
        # listbox colours of the palette (white on blue).
        self.assertEqual(by_zone["Europe/Paris"], ("37", "44"))
        self.assertNotEqual(by_zone["Europe/Berlin"], ("37", "44"))
        run.keys("BTab", "F12")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["localtime"], "../usr/share/zoneinfo/Europe/Berlin\n")

    def test_scrollbar_at_right_edge_follows_selection(self):
        zones = subprocess.run(
            "cd /usr/share/zoneinfo && find . -type f -or -type l | grep '^./[A-Z]' | sort",
            shell=True, capture_output=True, text=True, check=True).stdout.split()
        widest = max(len(z) - 2 for z in zones)
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime",
                  zones="system")
        run.wait_screen()

        def bar():
            plain = run.term.screen().splitlines()
            escaped = run.term.screen(escapes=True).splitlines()
            up = next(r for r, line in enumerate(plain) if "↑" in line)
            down = next(r for r, line in enumerate(plain) if "↓" in line)
            column = plain[up].index("↑")
            thumb = [r for r in range(up + 1, down) if plain[r][column] == "▮"]
            first_item = re.search(r"│\s+(\S)", plain[up]).start(1)
            return plain, escaped, up, down, column, thumb, first_item

        plain, escaped, up, down, column, thumb, first_item = bar()
        self.assertEqual(down - up + 1, 25 - 19)
        # Listbox text area widened by 3, then the 3-column lane: the bar sits
        # in the last column of the widened listbox.
        self.assertEqual(column, first_item + widest + 6 - 1)
        self.assertEqual(len(thumb), 1)
        # The whole bar, arrows and thumb included, in the listbox colours.
        for row in range(up, down + 1):
            self.assertEqual(colours(cells(escaped[row])[column][1]), ("37", "44"))
        middle = thumb[0]

        run.keys("Tab", "End")
        thumb = settle(lambda: bar()[5], lambda t: t == [down - 1])
        self.assertEqual(thumb, [down - 1])
        run.keys("Home")
        thumb = settle(lambda: bar()[5], lambda t: t == [up + 1])
        self.assertEqual(thumb, [up + 1])
        self.assertNotIn(middle, (up + 1, down - 1))
        run.keys("F12")  # from the list: accepts like "Ok"
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["localtime"], "../usr/share/zoneinfo/" + zones[0][2:] + "\n")

    def test_short_terminal_keeps_a_one_row_list(self):
        # 18 rows less 19 leaves no room; the list still gets one row rather
        # than newt's growing listbox, which would run off the screen.
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Japan /etc/localtime", height=18)
        screen = run.wait_screen()
        rows = [line for line in screen.splitlines()
                if any(re.search(r"│\s+" + zone + r"\s", line) for zone in ZONES)]
        self.assertEqual(len(rows), 1)
        self.assertIn("Japan", rows[0])
        self.assertTrue(any("└" in line for line in screen.splitlines()))
        run.keys("F12")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["localtime"], "../usr/share/zoneinfo/Japan\n")

    def test_cancel_after_dialog_changes_nothing(self):
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime\n"
                              "touch /etc/cron.daily/timeresync\n"
                              "printf 'UTC=false\\n' > /etc/sysconfig/clock")
        run.wait_screen()
        run.keys("Space", "Tab", "Down", "Tab", "Tab", "Enter")
        run.wait_dialog()
        run.keys("Space", "Tab", "Tab", "Space", "Tab", "Tab", "Space")  # use, RDATE, hourly
        run.keys("Tab", "Tab", "Tab", "Tab")
        run.term.type("ntp.example.org")
        run.keys("Tab", "Enter")  # "Ok"
        run.wait_screen()
        run.keys("Tab", "Enter")  # "Cancel"
        self.assertEqual(run.wait_exit(), 1)
        self.assertEqual(run.after(), run.before())
        self.assertEqual(run.stderr(), "")

    def test_empty_zone_list(self):
        run = Run(self, zones="empty")
        run.wait_screen()
        run.keys("F12")
        self.assertEqual(run.wait_exit(), 2)
        self.assertEqual(run.stderr(), f"{TZDIAL}: cannot scan /usr/lib/zoneinfo or "
                                       "/usr/share/zoneinfo for time zones\n")
        self.assertEqual(run.after(), run.before())


class TimeServerDialog(unittest.TestCase):

    def open_dialog(self, run):
        run.wait_screen()
        run.keys("Tab", "Tab", "Tab", "Enter")
        return run.wait_dialog()

    def test_cancel_keeps_ok_stores_and_reopening_shows_them(self):
        run = Run(self, setup="printf 'NETWORKING=yes\\nTIMESERVERATBOOT=1\\n"
                              "TIMESERVERHOST=\"old.example\"\\nTIMESERVERRESYNC=DAILY\\n' "
                              "> /etc/sysconfig/network\n"
                              "echo old > /etc/cron.hourly/timeresync")
        first = self.open_dialog(run)
        for text in ["[*] Use Timeserver", "(*) NTP Protocol", "( ) RDATE Protocol",
                     "(*) Resync at Boot Time Only", '"old.example"']:
            self.assertIn(text, first)
        # Change every control, then "Cancel".
        run.keys("Space", "Tab", "Tab", "Space", "Tab", "Tab", "Space", "Tab", "Tab", "Tab",
                 "Tab", "C-a", "C-k")
        run.term.type("x.example")
        run.keys("Tab", "Tab", "Enter")
        run.wait_screen()
        run.keys("Enter")  # the focus is back on "Timeserver..."
        second = run.wait_dialog()
        self.assertEqual(second, first)
        # Change again and leave with F12 while "Ok" has the focus: stored.
        run.keys("Tab", "Tab", "Space", "Tab", "Tab", "Tab", "Space", "Tab", "Tab", "Tab",
                 "C-a", "C-k")
        run.term.type("time.example.org")
        run.keys("Tab", "F12")
        run.wait_screen()
        run.keys("Enter")
        third = run.wait_dialog()
        for text in ["[*] Use Timeserver", "( ) NTP Protocol", "(*) RDATE Protocol",
                     "( ) Resync at Boot Time Only", "(*) Resync Daily", "time.example.org"]:
            self.assertIn(text, third)
        # F12 on any other component counts as "Cancel".
        run.keys("Tab", "Space", "F12")
        run.wait_screen()
        run.keys("BTab", "Enter")  # "Ok" of the time-zone screen
        self.assertEqual(run.wait_exit(), 0)
        after = run.after()
        self.assertEqual(after["network"], "NETWORKING=yes\nTIMESERVERATBOOT=yes\n"
                                           "TIMESERVERTYPE=rdate\nTIMESERVERHOST=time.example.org\n"
                                           "TIMESERVERRESYNC=daily\n")
        self.assertEqual({k: v for k, v in after.items() if k.startswith("cron.")},
                         {"cron.daily": RESYNC_SCRIPT, "cron.daily.mode": "755\n"})

    def test_boot_time_only_and_empty_host(self):
        run = Run(self, setup="printf 'NETWORKING=yes\\nTIMESERVERHOST=x\\n"
                              "TIMESERVERRESYNC=weekly\\n' > /etc/sysconfig/network\n"
                              "echo old > /etc/cron.weekly/timeresync")
        first = self.open_dialog(run)
        self.assertIn("(*) Resync Weekly", first)
        run.keys("Tab", "Tab", "Tab", "Space", "Tab", "Tab", "Tab", "Tab", "Tab", "C-a", "C-k",
                 "Tab", "Enter")
        run.wait_screen()
        run.keys("Enter")
        second = run.wait_dialog()
        self.assertIn("(*) Resync at Boot Time Only", second)
        self.assertIn("Addr: ____", second)
        run.keys("F12")  # cancel: nothing changes
        run.wait_screen()
        run.keys("BTab", "Enter")
        self.assertEqual(run.wait_exit(), 0)
        after = run.after()
        self.assertEqual(after["network"], "NETWORKING=yes\n" + NORMAL_KEYS.replace(
            "TIMESERVERHOST=(none)", "TIMESERVERHOST="))
        self.assertFalse(any(k.startswith("cron.") for k in after))


class ProgramFlow(unittest.TestCase):

    def test_suspend_key_shows_version_and_returns(self):
        run = Run(self)
        run.wait_screen()
        run.keys("Space")
        run.term.wait_for("[*] Hardware clock")
        run.keys("C-z")
        screen = run.term.wait_for("Press a key to continue:")
        self.assertIn("Valdrix Time Config, Version 3.2.1", screen)
        self.assertIn("This version released on Feb 18 1999", screen)
        self.assertRegex(screen, r"Built on: [A-Z][a-z]{2} [ 0-9]\d \d{4} \(\d\d:\d\d:\d\d\)")
        run.keys("q")  # one key, no Enter
        screen = run.wait_screen()
        self.assertIn("[*] Hardware clock set to GMT", screen)
        run.keys("F12")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["clock"], "UTC=true\nARC=false\n")

    def test_sigterm_while_form_is_shown(self):
        run = Run(self)
        run.wait_screen()
        os.kill(run.pid(), 15)
        self.assertEqual(run.wait_exit(), 255)
        self.assertIn("Exiting tzdial on SIGTERM.", run.term.screen())
        self.assertEqual(run.after(), run.before())

    def test_installed_program_shows_german(self):
        # Installed into a prefix of its own, the program finds its catalogue
        # at <prefix>/share/locale without any help.
        prefix = tempfile.mkdtemp(prefix="tzdial-prefix.")
        self.addCleanup(shutil.rmtree, prefix, True)
        subprocess.run(["cmake", "--install", os.path.join(BUILD, "tzdial"), "--prefix", prefix],
                       check=True, capture_output=True)
        locales = tempfile.mkdtemp(prefix="tzdial-locale.")
        self.addCleanup(shutil.rmtree, locales, True)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(locales, "de_DE.UTF-8")], check=True)
        run = Run(self, env={"LANG": "de_DE.UTF-8", "LOCPATH": locales},
                  program=os.path.join(prefix, "sbin", "tzdial"))
        screen = run.wait_screen("Zeitzone einstellen", "Abbrechen")
        for text in ["In welchem Format führt Ihr System die Uhrzeit?",
                     "[ ] Hardware-Uhr geht nach GMT", "In welcher Zeitzone befinden Sie sich?",
                     "Zeitserver...", "<F12> = Nächster Schirm",
                     ": keine Zeitangaben in ihrer Zonendatei"]:
            self.assertIn(text, screen)
        run.keys("Tab", "/")
        run.term.wait_for("Zone suchen:")
        run.term.type("nirgends")
        run.keys("Enter")
        run.term.wait_for("Keine Zone passt.")
        run.keys("Escape")
        screen = settle(run.term.screen, lambda s: "Zone suchen:" not in s)
        self.assertNotIn("Zone suchen:", screen)
        run.keys("Tab", "Tab", "Enter")
        screen = run.wait_screen("Zeitserver-Optionen", "Abbrechen")
        # The longer German texts still fit: the window's corner is on screen.
        self.assertTrue(any("┌" in line and "Zeitserver-Optionen" in line
                            for line in screen.splitlines()))
        for text in ["Zeitserver verwenden", "RDATE-Protokoll", "Wöchentlich abgleichen",
                     "Zeitserver Name/IP-Adresse:"]:
            self.assertIn(text, screen)
        run.keys("Space", *["Tab"] * 9, "Enter")  # on, no host, "Ok"
        run.term.wait_for("Bitte geben Sie einen Zeitserver an.")
        os.kill(run.pid(), 15)
        self.assertEqual(run.wait_exit(), 255)
        self.assertIn("tzdial wird wegen SIGTERM beendet.", run.term.screen())


def choose_berlin_with_gmt(run):
    """From the initial focus: GMT on, Europe/Berlin chosen, accepted."""
    run.keys("Space", "Tab", "Home", "Down", "Down", "Down", "F12")


class AllOrNothing(unittest.TestCase):
    """A run that cannot write everything it must changes nothing at all."""

    def test_nothing_changes_when_a_write_cannot_happen(self):
        p = TZDIAL
        # Root keeps every right but the override of file modes.
        no_override = ("setpriv", "--bounding-set=-dac_override,-dac_read_search",
                       "--inh-caps=-all")
        cases = [
            ("no /etc/sysconfig", "rm -rf /etc/sysconfig",
             f"{p}: cannot write /etc/sysconfig: No such file or directory\n", ()),
            ("no network file", "rm /etc/sysconfig/network",
             f"{p}: cannot write /etc/sysconfig/network: No such file or directory\n", ()),
            ("no cron folder for the period",
             "echo TIMESERVERRESYNC=weekly >> /etc/sysconfig/network; rm -rf /etc/cron.weekly",
             f"{p}: cannot write /etc/cron.weekly: No such file or directory\n", ()),
            ("read-only /etc", "mount -o remount,ro /etc",
             f"{p}: cannot write /etc: Read-only file system\n", ()),
            ("clock file a folder", "mkdir /etc/sysconfig/clock",
             f"{p}: cannot read /etc/sysconfig/clock: Is a directory\n"
             f"{p}: cannot write /etc/sysconfig/clock: Is a directory\n", ()),
            # The layer must be removable afterwards: the flag goes at the end.
            ("immutable clock file",
             "echo UTC=false > /etc/sysconfig/clock; chattr +i /etc/sysconfig/clock; "
             "trap 'chattr -i /etc/sysconfig/clock' EXIT",
             f"{p}: cannot write /etc/sysconfig/clock: Operation not permitted\n", ()),
            ("append-only network file",
             "chattr +a /etc/sysconfig/network; trap 'chattr -a /etc/sysconfig/network' EXIT",
             f"{p}: cannot write /etc/sysconfig/network: Operation not permitted\n", ()),
            ("root without the right to override modes", "chmod 555 /etc/sysconfig",
             f"{p}: cannot write /etc/sysconfig: Permission denied\n", no_override),
            ("network file of time-server lines only",
             "echo TIMESERVERHOST=x > /etc/sysconfig/network",
             f"{p}: failed to write timeserver settings to /etc/sysconfig/network!\n", ()),
            ("full /var/tmp",
             "mount -t tmpfs -o size=4k tmpfs /var/tmp; head -c 4096 /dev/zero > /var/tmp/fill",
             f"{p}: failed to write timeserver settings to /etc/sysconfig/network!\n", ()),
        ]
        for name, setup, message, wrapper in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n" +
                                      setup, wrapper=wrapper)
                run.wait_screen()
                choose_berlin_with_gmt(run)
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                self.assertEqual(run.after(), run.before())

    def test_failures_while_writing_keep_each_file_whole(self):
        p = TZDIAL
        new_link = "../usr/share/zoneinfo/Europe/Berlin\n"
        # A file system of two pages, both taken: the new clock file finds
        # no room, and the link, already made, stays.
        full_disk = ("mount -t tmpfs -o size=8k tmpfs /etc/sysconfig\n"
                     "printf 'NETWORKING=yes\\n' > /etc/sysconfig/network\n"
                     "printf 'UTC=false\\n' > /etc/sysconfig/clock")
        cases = [
            ("disk full at the clock file", full_disk, None,
             f"{p}: failed to write to /etc/sysconfig/clock: No space left on device\n", new_link),
            # The link turned into a folder while the screen was open: the
            # rename's own reason is reported.
            ("link replaced by a folder meanwhile", "",
             "rm /etc/localtime; mkdir -p /etc/localtime/x",
             f"{p}: failed to make /etc/localtime: Is a directory\n", "(not a link)\n"),
        ]
        for name, setup, meanwhile, message, link in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n" +
                                      setup)
                run.wait_screen()
                if meanwhile:
                    run.inside(meanwhile)
                choose_berlin_with_gmt(run)
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                before, after = run.before(), run.after()
                self.assertEqual(after.pop("localtime"), link)
                before.pop("localtime")
                self.assertEqual(after, before)


class EscapeBacksOut(unittest.TestCase):

    def test_escape_on_the_screen_cancels_from_every_component(self):
        cases = [
            ("check box", ["Space"]),
            ("list", ["Space", "Tab", "Down"]),
            ("Ok", ["Space", "Tab", "Down", "Tab"]),
            ("Timeserver...", ["Space", "Tab", "Down", "Tab", "Tab"]),
        ]
        for name, keys in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime")
                run.wait_screen()
                run.keys(*keys)
                run.term.wait_for("[*] Hardware clock")
                run.keys("Escape")
                self.assertEqual(run.wait_exit(), 1)
                self.assertEqual(run.stderr(), "")
                self.assertEqual(run.after(), run.before())

    def test_escape_closes_the_dialog_unchanged(self):
        run = Run(self, setup="printf 'NETWORKING=yes\\nTIMESERVERHOST=old.example\\n"
                              "TIMESERVERRESYNC=weekly\\n' > /etc/sysconfig/network")
        run.wait_screen()
        run.keys("Tab", "Tab", "Tab", "Enter")
        first = run.wait_dialog()
        # Escape from the check box, from the entry, and from "Ok", each
        # after changes.
        for keys in (["Space"], ["Space", *["Tab"] * 8, "End", "x"],
                     ["Space", "Tab", "Tab", "Space", *["Tab"] * 7]):
            run.keys(*keys)
            self.assertNotEqual(settle(run.term.screen, lambda screen: screen != first), first)
            run.keys("Escape")
            run.wait_screen()
            run.keys("Enter")  # the focus is back on "Timeserver..."
            self.assertEqual(run.wait_dialog(), first)
        status, after = run.escape_dialog_and_accept()
        self.assertEqual(status, 0)
        self.assertEqual(after["network"], "NETWORKING=yes\nTIMESERVERATBOOT=no\n"
                                           "TIMESERVERTYPE=ntp\nTIMESERVERHOST=old.example\n"
                                           "TIMESERVERRESYNC=weekly\n")
        self.assertEqual(after["cron.weekly"], RESYNC_SCRIPT)


class TimeServerValues(unittest.TestCase):

    def test_crlf_network_file_keeps_its_values_through_an_accept(self):
        run = Run(self, setup="printf 'NETWORKING=yes\\r\\nTIMESERVERATBOOT=yes\\r\\n"
                              "TIMESERVERTYPE=rdate\\r\\nTIMESERVERHOST=t.example\\r\\n"
                              "TIMESERVERRESYNC=daily\\r\\n' > /etc/sysconfig/network")
        run.wait_screen()
        run.keys("Tab", "Tab", "Tab", "Enter")
        dialog = run.wait_dialog()
        for text in ["[*] Use Timeserver", "(*) RDATE Protocol", "(*) Resync Daily",
                     "Addr: t.example____"]:
            self.assertIn(text, dialog)
        status, after = run.escape_dialog_and_accept()
        self.assertEqual(status, 0)
        self.assertEqual(after["network"], "NETWORKING=yes\r\nTIMESERVERATBOOT=yes\n"
                                           "TIMESERVERTYPE=rdate\nTIMESERVERHOST=t.example\n"
                                           "TIMESERVERRESYNC=daily\n")
        self.assertEqual(after["cron.daily"], RESYNC_SCRIPT)

    def test_time_server_in_use_needs_a_host(self):
        run = Run(self)
        run.wait_screen()
        run.keys("Tab", "Tab", "Tab", "Enter")
        run.wait_dialog()
        run.keys("Space", *["Tab"] * 9, "Enter")  # in use, empty host, "Ok"
        run.term.wait_for("Please enter a time server host.")
        run.keys("Enter")
        run.wait_dialog()
        run.keys("Tab", "F12")  # F12 on "Ok" is "Ok": asked again
        run.term.wait_for("Please enter a time server host.")
        run.keys("Enter")
        run.wait_dialog()
        run.term.type("ntp.example.org")  # the entry has the focus again
        run.keys("Tab", "Enter")
        run.wait_screen()
        run.keys("BTab", "Enter")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["network"],
                         "NETWORKING=yes\nTIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\n"
                         "TIMESERVERHOST=ntp.example.org\nTIMESERVERRESYNC=(none)\n")


class FindAndPreview(unittest.TestCase):

    def test_find_zone_window(self):
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime")
        run.wait_screen()
        no_data = ": no time data in its zone file"
        self.assertEqual(run.preview(), "Europe/Berlin" + no_data)
        run.keys("Tab")
        steps = [
            ("match after the current zone, ignoring case", "us", "US/Mountain"),
            ("the text is kept: the next match", None, "US/Pacific"),
            ("past the end: wraps round", None, "US/Mountain"),
        ]
        for name, text, zone in steps:
            with self.subTest(name):
                run.keys("/")
                run.term.wait_for("Find zone: us" if text is None else "Find zone:")
                if text:
                    run.term.type(text)
                run.keys("Enter")
                self.assertEqual(settle(run.preview, lambda p: p.startswith(zone + ":")),
                                 zone + no_data)
                self.assertNotIn("Find zone:", run.term.screen())
        with self.subTest("no match: the window stays; Escape leaves the list alone"):
            run.keys("/")
            run.term.wait_for("Find zone:")
            run.keys("C-a", "C-k")
            run.term.type("Tokyo")
            run.keys("Enter")
            screen = run.term.wait_for("No zone matches.")
            self.assertIn("Find zone: Tokyo", screen)
            run.keys("Escape")
            screen = settle(run.term.screen, lambda s: "Find zone:" not in s)
            self.assertNotIn("Find zone:", screen)
            self.assertEqual(run.preview(), "US/Mountain" + no_data)
        run.keys("F12")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["localtime"], "../usr/share/zoneinfo/US/Mountain\n")

    def test_preview_agrees_with_the_zone_database(self):
        from datetime import datetime
        from zoneinfo import ZoneInfo

        def expected(zone, moment):
            local = datetime.fromtimestamp(moment, ZoneInfo(zone))
            offset = int(local.utcoffset().total_seconds()) // 60
            sign = "-" if offset < 0 else "+"
            return (f"{zone}: {local:%Y-%m-%d %H:%M} {local.tzname()} "
                    f"(UTC{sign}{abs(offset) // 60:02}:{abs(offset) % 60:02})")

        def preview_between(zone):
            """The preview, and what the database says just before and after."""
            before = time.time()
            line = settle(run.preview, lambda p: p.startswith(zone + ":"))
            return line, {expected(zone, before), expected(zone, time.time())}

        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Asia/Kolkata /etc/localtime",
                  zones="system")
        run.wait_screen()
        line, allowed = preview_between("Asia/Kolkata")
        self.assertIn(line, allowed)
        self.assertIn("(UTC+05:30)", line)
        run.keys("Tab", "/")
        run.term.wait_for("Find zone:")
        run.term.type("St_Johns")
        run.keys("Enter")
        line, allowed = preview_between("America/St_Johns")
        self.assertIn(line, allowed)
        self.assertRegex(line, r"\(UTC-0[23]:30\)$")
        run.keys("Escape")
        self.assertEqual(run.wait_exit(), 1)
        self.assertEqual(run.after(), run.before())


if __name__ == "__main__":
    unittest.main(verbosity=2)
