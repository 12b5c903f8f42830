"""What an accepted run writes, as one set: the /etc/localtime link,
/etc/timezone, the clock file, /etc/adjtime, the network file and the resync
script. A run that cannot write them all changes none; a failure or a
signal while they are written leaves each of them whole (see harness.py
for how each run is made)."""
import unittest

from harness import RESYNC_SCRIPT, TZDIAL, Run, choose_berlin, settle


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
            # Neither a FIFO nor a device holds the start or the save; each is
            # read as a missing file and refused when it is to be written.
            ("network file a FIFO", "rm /etc/sysconfig/network; mkfifo /etc/sysconfig/network",
             f"{p}: cannot read /etc/sysconfig/network: Not a regular file\n"
             f"{p}: cannot write /etc/sysconfig/network: Not a regular file\n", ()),
            ("network file /dev/zero", "ln -sfn /dev/zero /etc/sysconfig/network",
             f"{p}: cannot read /etc/sysconfig/network: Not a regular file\n"
             f"{p}: cannot write /etc/sysconfig/network: Not a regular file\n", ()),
            ("adjtime a folder", "mkdir /etc/adjtime",
             f"{p}: cannot write /etc/adjtime: Is a directory\n", ()),
            ("immutable adjtime",
             "printf '0.0 0 0.0\\n0\\nLOCAL\\n' > /etc/adjtime; chattr +i /etc/adjtime; "
             "trap 'chattr -i /etc/adjtime' EXIT",
             f"{p}: cannot write /etc/adjtime: Operation not permitted\n", ()),
            ("adjtime unreadable to a root without the right to override modes",
             "printf '0.0 0 0.0\\n0\\nLOCAL\\n' > /etc/adjtime; chmod 0 /etc/adjtime",
             f"{p}: cannot write /etc/adjtime: Permission denied\n", no_override),
            ("immutable /etc/timezone",
             "chattr +i /etc/timezone; trap 'chattr -i /etc/timezone' EXIT",
             f"{p}: cannot write /etc/timezone: Operation not permitted\n", ()),
        ]
        for name, setup, message, wrapper in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n" +
                                      setup, wrapper=wrapper)
                run.wait_screen()
                choose_berlin(run)
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                self.assertEqual(run.after(), run.before())

    def test_failures_while_writing_keep_each_file_whole(self):
        p = TZDIAL
        old_link = "/usr/share/zoneinfo/Etc/UTC\n"
        # /etc/sysconfig on a file system of that many pages, two of them
        # taken by the old clock and network files.
        def full_disk(pages):
            return (f"mount -t tmpfs -o size={4 * pages}k tmpfs /etc/sysconfig\n"
                    "printf 'NETWORKING=yes\\n' > /etc/sysconfig/network\n"
                    "printf 'UTC=false\\n' > /etc/sysconfig/clock")
        cases = [
            # No page left: the new clock file finds no room, so nothing is
            # put in place, the link included.
            ("disk full at the clock file", full_disk(2), None,
             f"{p}: failed to write to /etc/sysconfig/clock: No space left on device\n", old_link),
            # One page left: the new clock file takes it, the network file's
            # copy finds none; the old one stays whole, not cut short.
            ("disk full at the network file", full_disk(3), None,
             f"{p}: failed to write timeserver settings to /etc/sysconfig/network!\n", old_link),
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
                choose_berlin(run)
                self.assertEqual(run.wait_exit(), 2)
                self.assertEqual(run.stderr(), message)
                before, after = run.before(), run.after()
                self.assertEqual(after.pop("localtime"), link)
                before.pop("localtime")
                self.assertEqual(after, before)


class SystemRecords(unittest.TestCase):
    """/etc/timezone and the clock's mode in /etc/adjtime follow the choices."""

    def test_zone_name_and_clock_mode_follow_the_screen(self):
        cases = [
            # name, setup, turn the box over, /etc/timezone after, /etc/adjtime after
            ("no adjtime: made in hwclock's form, GMT ticked", "", True,
             "Europe/Berlin\n", "0.0 0 0.0\n0\nUTC\n"),
            ("a calibrated clock's two lines are kept, the box unticked",
             "printf 'UTC=true\\n' > /etc/sysconfig/clock; "
             "printf '0.001 1700000000 0.000000\\n1700000000\\nUTC\\n' > /etc/adjtime", True,
             "Europe/Berlin\n", "0.001 1700000000 0.000000\n1700000000\nLOCAL\n"),
            ("the box as the clock file had it", "printf 'CLOCKMODE=GMT\\n' > /etc/sysconfig/clock; "
             "printf '0.5 0 0.0\\n0\\nLOCAL\\nextra\\n' > /etc/adjtime", False,
             "Europe/Berlin\n", "0.5 0 0.0\n0\nUTC\nextra\n"),
            ("no /etc/timezone: none is made; a short adjtime is completed",
             "rm /etc/timezone; printf '0.5 0 0.0' > /etc/adjtime", True,
             None, "0.5 0 0.0\n0\nUTC\n"),
        ]
        for name, setup, toggle, timezone, adjtime in cases:
            with self.subTest(name):
                run = Run(self, setup="ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n" +
                                      setup)
                run.wait_screen()
                choose_berlin(run, toggle)
                self.assertEqual(run.wait_exit(), 0)
                self.assertEqual(run.stderr(), "")
                after = run.after()
                self.assertEqual(after["localtime"], "../usr/share/zoneinfo/Europe/Berlin\n")
                self.assertEqual(after.get("timezone"), timezone)
                self.assertEqual(after["adjtime"], adjtime)
                self.assertEqual(after["temporaries"], "")


class SignalsWhileWriting(unittest.TestCase):
    """A signal at any of the renames: the catchable ones wait until every file
    is new; SIGKILL leaves the earlier files new and the later ones old, and
    the next run removes what it left behind."""

    SETUP = ("ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime\n"
             "printf 'UTC=false\\n' > /etc/sysconfig/clock\n"
             "printf '0.0 0 0.0\\n0\\nLOCAL\\n' > /etc/adjtime\n"
             "printf 'NETWORKING=yes\\nTIMESERVERATBOOT=1\\nTIMESERVERHOST=ntp.example.org\\n"
             "TIMESERVERRESYNC=daily\\n' > /etc/sysconfig/network\n"
             "echo old > /etc/cron.weekly/timeresync")
    # What each rename puts in place, in the order of the renames.
    NEW = [
        {"localtime": "../usr/share/zoneinfo/Europe/Berlin\n"},
        {"timezone": "Europe/Berlin\n"},
        {"clock": "UTC=true\nARC=false\n"},
        {"adjtime": "0.0 0 0.0\n0\nUTC\n"},
        {"network": "NETWORKING=yes\nTIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\n"
                    "TIMESERVERHOST=ntp.example.org\nTIMESERVERRESYNC=daily\n"},
        {"cron.daily": RESYNC_SCRIPT, "cron.daily.mode": "755\n"},
    ]

    def expected(self, before, renamed):
        """The files after the first `renamed` renames."""
        files = dict(before)
        files.pop("temporaries")
        for step in self.NEW[:renamed]:
            files.update(step)
        if renamed == len(self.NEW):  # the other periods' scripts go last
            files.pop("cron.weekly")
            files.pop("cron.weekly.mode")
        return files

    def run_with_signal(self, signal, at, runs=1):
        inject = f"inject=rename,renameat,renameat2:signal={signal}:when={at}"
        run = Run(self, setup=self.SETUP, runs=runs,
                  wrapper=("strace", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                           "-e", inject))
        run.wait_screen()
        choose_berlin(run)
        return run

    def test_catchable_signals_wait_for_the_last_rename(self):
        cases = [("SIGTERM", at, 255) for at in range(1, len(self.NEW) + 1)]
        cases += [("SIGINT", 3, 128 + 2), ("SIGHUP", 5, 128 + 1)]
        for signal, at, status in cases:
            with self.subTest(f"{signal} at rename {at}"):
                run = self.run_with_signal(signal, at)
                self.assertEqual(run.wait_exit(), status)
                self.assertEqual(run.stderr(), "")
                before, after = run.before(), run.after()
                self.assertEqual(after.pop("temporaries"), "")
                self.assertEqual(after, self.expected(before, len(self.NEW)))
                if signal == "SIGTERM":
                    self.assertIn("Exiting tzdial on SIGTERM.", run.term.screen())

    def test_sigkill_keeps_each_file_whole_and_the_next_run_cleans_up(self):
        for at in range(1, len(self.NEW) + 1):
            with self.subTest(f"SIGKILL at rename {at}"):
                run = self.run_with_signal("SIGKILL", at, runs=2)
                settle(lambda: run.read_out("first-status") if run.has_out("first-status")
                       else "", lambda status: status != "")
                self.assertEqual(run.read_out("first-status"), "137\n")
                before, after = run.before(), run.after()
                left = after.pop("temporaries")
                self.assertEqual(after, self.expected(before, at - 1))
                # The entry the rename was for waits under its temporary name;
                # the staged network file stays until the network file is in place.
                self.assertIn(".tzdial-", left)
                self.assertEqual("network.temp" in left, at <= 5)
                # The next run, accepted as it opens, leaves no temporary file.
                run.wait_screen()
                run.keys("F12")
                self.assertEqual(run.wait_exit(), 0)
                self.assertEqual(run.again()["temporaries"], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
