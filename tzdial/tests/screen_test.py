"""The screens of the real tzdial in a real terminal: the zone list, the
dialog, the keys, the program flow (see harness.py for how each run is made)."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (BUILD, NORMAL_KEYS, RESYNC_SCRIPT, TZDIAL, ZONES, Run, accept_sequence,
                     settle)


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

    def test_ending_signals_while_form_is_shown(self):
        # Each gives the terminal back as it found it (its settings, the
        # screen the program opened over) and changes no file.
        cases = [(signal.SIGTERM, 255, "Exiting tzdial on SIGTERM."),
                 (signal.SIGINT, 128 + signal.SIGINT, None),
                 (signal.SIGQUIT, 128 + signal.SIGQUIT, None)]
        for number, status, message in cases:
            with self.subTest(number.name):
                run = Run(self)
                run.wait_screen()
                os.kill(run.pid(), number)
                self.assertEqual(run.wait_exit(), status)
                screen = run.term.screen()
                self.assertNotIn("Configure Timezone", screen)
                if message:
                    self.assertIn(message, screen)
                self.assertEqual(run.read_out("stty-after"), run.read_out("stty-before"))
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
                  program=os.path.join(prefix, "sbin", "tzdial"), broken=["Europe/Paris"],
                  setup="ln -sfn /usr/share/zoneinfo/Europe/Paris /etc/localtime")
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
        run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime",
                  broken=["Europe/Berlin", "US/Mountain", "US/Pacific"])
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
        with self.subTest("a zone without time data is refused in a window"):
            # The window wraps the message; the row above the help line shows it whole.
            shown = "US/Mountain: no time data in"
            run.keys("F12")
            screen = settle(run.term.screen, lambda s: s.count(shown) == 2)
            self.assertEqual(screen.count(shown), 2)
            run.keys("Enter")
            screen = settle(run.term.screen, lambda s: s.count(shown) == 1)
            self.assertEqual(screen.count(shown), 1)
        # Back on the list: past US/Pacific (no data either) to Zulu, which has.
        run.keys("Down", "Down", "F12")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.after()["localtime"], "../usr/share/zoneinfo/Zulu\n")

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
