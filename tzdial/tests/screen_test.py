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
GERMAN_MO = os.path.join(BUILD, "locale", "de", "LC_MESSAGES", "tzdial.mo")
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
                with open(full) as f:
                    files[name] = f.read()
            else:
                files[name] = "(directory)"
    return files


class Run:
    """One run of tzdial: inside tmux when a terminal is wanted, else plain."""

    def __init__(self, test, setup="", env=None, args=(), zones="small", user=None,
                 height=25, locale=False, terminal=True):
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
        if locale:
            command += ["--overlay", "/usr/share/locale"]
        command += ["--", "sh", inner, self.out]
        if user:
            command += ["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"]
        command += [TZDIAL, *args]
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
                   f"{p}: critical error reading /etc/sysconfig/clock"),
            ("mismatched quotes", "printf 'UTC=\"true\\n' > /etc/sysconfig/clock", ["--50line"],
             None, f"{p}: mismatched quotes on line 1 in /etc/sysconfig/clock\n"
                   f"{p}: critical error reading /etc/sysconfig/clock"),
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

    def test_german_screen(self):
        locales = tempfile.mkdtemp(prefix="tzdial-locale.")
        self.addCleanup(shutil.rmtree, locales, True)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(locales, "de_DE.UTF-8")], check=True)
        setup = ("mkdir -p /usr/share/locale/de/LC_MESSAGES && "
                 f"cp {shlex.quote(GERMAN_MO)} /usr/share/locale/de/LC_MESSAGES/tzdial.mo")
        run = Run(self, setup=setup, env={"LANG": "de_DE.UTF-8", "LOCPATH": locales},
                  locale=True)
        screen = run.wait_screen("Zeitzone einstellen", "Abbrechen")
        for text in ["In welchem Format führt Ihr System die Uhrzeit?",
                     "[ ] Hardware-Uhr geht nach GMT", "In welcher Zeitzone befinden Sie sich?",
                     "Zeitserver...", "<F12> = Nächster Schirm"]:
            self.assertIn(text, screen)
        run.keys("Tab", "Tab", "Tab", "Enter")
        screen = run.wait_screen("Zeitserver-Optionen", "Abbrechen")
        # The longer German texts still fit: the window's corner is on screen.
        self.assertTrue(any("┌" in line and "Zeitserver-Optionen" in line
                            for line in screen.splitlines()))
        for text in ["Zeitserver verwenden", "RDATE-Protokoll", "Wöchentlich abgleichen",
                     "Zeitserver Name/IP-Adresse:"]:
            self.assertIn(text, screen)
        os.kill(run.pid(), 15)
        self.assertEqual(run.wait_exit(), 255)
        self.assertIn("tzdial wird wegen SIGTERM beendet.", run.term.screen())

    def test_failures_at_the_final_writes(self):
        p = TZDIAL
        new_link = "../usr/share/zoneinfo/Europe/Berlin\n"
        cases = [
            ("clock file cannot be made", "mkdir /etc/sysconfig/clock",
             f"{p}: cannot read /etc/sysconfig/clock: Is a directory\n"
             f"{p}: failed to make /etc/sysconfig/clock: Is a directory", new_link, None),
            ("no network file", "rm /etc/sysconfig/network",
             f"{p}: failed to write timeserver settings to /etc/sysconfig/network!\n", new_link,
             "UTC=false\nARC=false\n"),
            ("network file holds only time-server lines",
             "echo TIMESERVERHOST=x > /etc/sysconfig/network",
             f"{p}: failed to write timeserver settings to /etc/sysconfig/network!\n", new_link,
             "UTC=false\nARC=false\n"),
            ("link cannot be made", "mount -o remount,ro /etc",
             # the old link cannot be removed, so the new one finds it there
             f"{p}: failed to make /etc/localtime: File exists",
             "/usr/share/zoneinfo/Etc/UTC\n", None),
        ]
        for name, setup, message, link, clock in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n" +
                                      setup)
                run.wait_screen()
                run.keys("Tab", "Home", "Down", "Down", "Down", "F12")  # Europe/Berlin
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                after = run.after()
                self.assertEqual(after["localtime"], link)
                self.assertEqual(after.get("clock"),
                                 clock if clock else run.before().get("clock"))
                self.assertEqual(after.get("network"), run.before().get("network"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
