"""The resync program that tzdial's cron scripts and the boot unit start.

It never gets to set this machine's clock: every run is in a private network
namespace that reaches no server but the test's own, its processes lack the
right to set the clock, and the clients it finds first on PATH are stubs that
record their arguments (the real ones are hidden unless a test wants them).
/etc is a throw-away layer, kept from one run to the next of a test."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["SMALLUTILS_SOURCE"]
VXSYNC = os.path.join(SOURCE, "tzdial", "vxsync", "vxsync")
NSRUN = os.path.join(SOURCE, "scripts", "testlib", "nsrun")
RESPONDER = os.path.join(SOURCE, "tzdial", "tests", "ntp_responder.py")
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
CLIENTS = ["ntpdig", "sntp", "chronyd", "rdate"]
DROPIN = "/etc/systemd/timesyncd.conf.d/tzdial-vxsync.conf"

STUB = r"""#!/bin/sh
name=${0##*/}
{ printf '%s' "$name"; printf ' [%s]' "$@"; echo; } >> "$STUB_DIR/calls"
[ -f "$STUB_DIR/$name.out" ] && cat "$STUB_DIR/$name.out"
[ -f "$STUB_DIR/$name.err" ] && cat "$STUB_DIR/$name.err" >&2
exit "$(cat "$STUB_DIR/$name.status" 2>/dev/null || echo 0)"
"""
SYSTEMCTL_STUB = r"""#!/bin/sh
{ printf 'systemctl'; printf ' [%s]' "$@"; echo; } >> "$STUB_DIR/calls"
if [ "$1" = is-active ]; then
  [ -e "$STUB_DIR/timesyncd-active" ]
fi
"""
# In the namespace: no network but the loopback, no right to set the clock.
INNER = r"""
set -e
ip link set lo up
mkdir -p /etc/sysconfig
if [ -e "$STUB_DIR/network" ]; then cp "$STUB_DIR/network" /etc/sysconfig/network
else rm -f /etc/sysconfig/network; fi
set +e
exec setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- "$@"
"""


def real_clients():
    """The paths of the time clients installed on this machine."""
    found = []
    for folder in ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin"]:
        for client in CLIENTS:
            path = os.path.join(folder, client)
            if os.path.exists(path):
                found.append(path)
    return found


class Sandbox:
    """Runs vxsync with stub clients (those named in installed) first on PATH."""

    def __init__(self, test, installed=(), hide_real=True):
        self.dir = tempfile.mkdtemp(prefix="vxsync-test.")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.stubs = os.path.join(self.dir, "bin")
        os.makedirs(self.stubs)
        for name in [*installed, "logger"]:
            self.write(os.path.join(self.stubs, name), STUB, 0o755)
        self.write(os.path.join(self.stubs, "systemctl"), SYSTEMCTL_STUB, 0o755)
        self.inner = os.path.join(self.dir, "inner.sh")
        self.write(self.inner, INNER, 0o644)
        self.binds = []
        if hide_real:
            # An empty file that cannot be run, over each real client.
            hidden = os.path.join(self.dir, "not-installed")
            self.write(hidden, "", 0o644)
            self.binds = [f"{hidden}:{path}" for path in real_clients()]

    @staticmethod
    def write(path, text, mode):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def client(self, name, out="", err="", status=0):
        """What the stub client name prints and its exit status."""
        self.write(os.path.join(self.dir, name + ".out"), out, 0o644)
        self.write(os.path.join(self.dir, name + ".err"), err, 0o644)
        self.write(os.path.join(self.dir, name + ".status"), f"{status}\n", 0o644)

    def network(self, text):
        self.write(os.path.join(self.dir, "network"), text, 0o644)

    def timesyncd(self, active):
        path = os.path.join(self.dir, "timesyncd-active")
        if active:
            self.write(path, "", 0o644)
        elif os.path.exists(path):
            os.remove(path)

    def run(self, *args, program=VXSYNC, extra=()):
        """One run in the namespace (after extra, a shell command run there
        first, in the background); returns the finished process."""
        calls = os.path.join(self.dir, "calls")
        if os.path.exists(calls):
            os.remove(calls)
        command = [NSRUN, "--state", os.path.join(self.dir, "state"), "--overlay", "/etc"]
        for bind in self.binds:
            command += ["--bind", bind]
        command += ["--", "unshare", "--net", "--", "sh", self.inner, *extra, program, *args]
        env = {"PATH": self.stubs + ":" + SYSTEM_PATH, "STUB_DIR": self.dir, "LANG": "C"}
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)

    def calls(self):
        """The stubs' calls, one line each: name [arg] [arg] ..."""
        path = os.path.join(self.dir, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def clients_called(self):
        return [c for c in self.calls() if c.split()[0] in CLIENTS]

    def logged(self):
        """The system-log lines: (priority, text)."""
        lines = []
        for call in self.calls():
            if call.startswith("logger "):
                words = call[len("logger ["):-1].split("] [")
                lines.append((words[words.index("-p") + 1], words[-1]))
        return lines

    def layer(self, path):
        """A file as the runs left it in /etc's layer, or None."""
        upper = os.path.join(self.dir, "state", "etc", "upper", os.path.relpath(path, "/etc"))
        if not os.path.exists(upper):
            return None
        with open(upper) as f:
            return f.read()


NTP_SERVER = ("TIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\nTIMESERVERHOST=ntp.example.org\n"
              "TIMESERVERRESYNC=daily\n")
NTPDIG_OUT = ("2026-12-14 21:50:02.138377 (+0000) +0.012345 +/- 0.000576 ntp.example.org "
              "192.0.2.1 s2 no-leap\n")
CHRONYD_ERR = ("chronyd version 4.3 starting (+CMDMON +NTP)\n"
               "System clock wrong by -0.250000 seconds (step)\nchronyd exiting\n")
RDATE_OUT = "Mon Dec 14 21:50:02 UTC 2026\nrdate: adjust local clock by 3 seconds\n"


def answering_sandbox(test, installed):
    """A sandbox whose stub clients answer as the real ones do when the
    server answers."""
    box = Sandbox(test, installed)
    box.client("ntpdig", out=NTPDIG_OUT)
    box.client("sntp", out=NTPDIG_OUT)
    box.client("chronyd", err=CHRONYD_ERR)
    box.client("rdate", out=RDATE_OUT)
    return box


class SettingTheClock(unittest.TestCase):

    def test_start_asks_the_first_installed_client(self):
        set_from = "clock set from {host} over {proto} ({client}), offset {offset} s"
        cases = [
            # name, network file, installed stubs, expected call, log
            ("NTP: ntpdig first", NTP_SERVER, ["ntpdig", "sntp", "chronyd"],
             "ntpdig [-S] [-t] [10] [--] [ntp.example.org]",
             set_from.format(host="ntp.example.org", proto="ntp", client="ntpdig",
                             offset="+0.012345")),
            ("NTP: sntp without ntpdig", NTP_SERVER, ["sntp", "chronyd", "rdate"],
             "sntp [-S] [-t] [10] [--] [ntp.example.org]",
             set_from.format(host="ntp.example.org", proto="ntp", client="sntp",
                             offset="+0.012345")),
            ("NTP: chronyd alone", NTP_SERVER, ["chronyd", "rdate"],
             "chronyd [-q] [-t] [10] [--] [server ntp.example.org iburst]",
             set_from.format(host="ntp.example.org", proto="ntp", client="chronyd",
                             offset="-0.250000")),
            ("RDATE, a host typed in quotes",
             'TIMESERVERTYPE=rdate\nTIMESERVERHOST="time.example.org"\n', CLIENTS,
             "rdate [-v] [--] [time.example.org]",
             set_from.format(host="time.example.org", proto="rdate", client="rdate",
                             offset="+3")),
        ]
        for name, network, installed, call, log in cases:
            with self.subTest(name):
                box = answering_sandbox(self, installed)
                box.network(network)
                done = box.run("start")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout + done.stderr, "")
                self.assertEqual(box.clients_called(), [call])
                self.assertEqual(box.logged(), [("daemon.notice", log)])

    def test_start_without_a_server_or_a_client(self):
        none = "no time server in /etc/sysconfig/network (TIMESERVERHOST): clock not set"
        cases = [
            # name, network file, installed, status, log priority and text, message
            ("no network file", None, CLIENTS, 0, ("daemon.info", none), ""),
            ("host (none)", "TIMESERVERHOST=(none)\n", CLIENTS, 0, ("daemon.info", none), ""),
            ("empty host", "TIMESERVERHOST=\n", CLIENTS, 0, ("daemon.info", none), ""),
            ("no NTP client", NTP_SERVER, ["rdate"], 5,
             ("daemon.err", "clock not set from ntp.example.org: "
                            "no NTP client installed (ntpdig, sntp or chronyd)"), "vxsync: "),
            ("no RDATE client", "TIMESERVERTYPE=rdate\nTIMESERVERHOST=t.example\n",
             ["ntpdig"], 5,
             ("daemon.err", "clock not set from t.example: no RDATE client installed (rdate)"),
             "vxsync: "),
            # Neither an option nor a second word reaches a client.
            ("a host that looks like an option", "TIMESERVERHOST=-oProxy\n", CLIENTS, 6,
             ("daemon.err", 'time server name "-oProxy" in /etc/sysconfig/network is not '
                            "usable: clock not set"), "vxsync: "),
            ("a host of two words", "TIMESERVERHOST=a.example b\n", CLIENTS, 6,
             ("daemon.err", 'time server name "a.example b" in /etc/sysconfig/network is not '
                            "usable: clock not set"), "vxsync: "),
        ]
        for name, network, installed, status, log, message in cases:
            with self.subTest(name):
                box = Sandbox(self, installed)
                if network is not None:
                    box.network(network)
                done = box.run("start")
                self.assertEqual(done.returncode, status)
                self.assertEqual(box.clients_called(), [])
                self.assertEqual(box.logged(), [log])
                self.assertEqual(done.stderr, message + log[1] + "\n" if message else "")

    def test_what_the_client_says_is_logged(self):
        not_set = "clock not set from ntp.example.org over ntp (ntpdig): "
        cases = [
            # name, client's complaints, its status, vxsync's status, log line
            ("a failure with its reason", "ntpdig: no eligible servers\n", 1, 1,
             ("daemon.err", not_set + "ntpdig: no eligible servers")),
            ("a failure without a word", "", 1, 1,
             ("daemon.err", not_set + "no answer and no reason given")),
            ("a success that tells no offset", "", 0, 0,
             ("daemon.notice", "clock set from ntp.example.org over ntp (ntpdig), "
                               "offset not told")),
        ]
        for name, err, client_status, status, log in cases:
            with self.subTest(name):
                box = Sandbox(self, ["ntpdig"])
                box.client("ntpdig", err=err, status=client_status)
                box.network(NTP_SERVER)
                done = box.run("start")
                self.assertEqual(done.returncode, status)
                self.assertEqual(box.logged(), [log])
                self.assertEqual(done.stderr, "vxsync: " + log[1] + "\n" if status else "")

    def test_check_only_asks(self):
        cases = [
            ("ntpdig", NTP_SERVER, "ntpdig [-t] [10] [--] [ntp.example.org]",
             "ntp.example.org: offset +0.012345 s (ntp, ntpdig)\n"),
            ("chronyd", NTP_SERVER, "chronyd [-Q] [-t] [10] [--] [server ntp.example.org iburst]",
             "ntp.example.org: offset -0.250000 s (ntp, chronyd)\n"),
            ("rdate", "TIMESERVERTYPE=rdate\nTIMESERVERHOST=t.example\n",
             "rdate [-p] [-v] [--] [t.example]", "t.example: offset +3 s (rdate, rdate)\n"),
        ]
        for client, network, call, printed in cases:
            with self.subTest(client):
                box = answering_sandbox(self, [client])
                box.network(network)
                done = box.run("check")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, printed)
                self.assertEqual(box.clients_called(), [call])
                self.assertEqual(box.logged(), [])

    def test_atboot_and_usage(self):
        cases = [("TIMESERVERATBOOT=yes\n", 0), ("TIMESERVERATBOOT=YES\r\n", 0),
                 ("TIMESERVERATBOOT=1\n", 0), ("TIMESERVERATBOOT=no\n", 1),
                 ("TIMESERVERATBOOT=true\n", 1), ("TIMESERVERATBOOT=yes\nTIMESERVERATBOOT=no\n", 1),
                 (" TIMESERVERATBOOT=yes\n", 1), (None, 1)]
        box = Sandbox(self)
        for network, status in cases:
            with self.subTest(network):
                if network is None:
                    os.remove(os.path.join(box.dir, "network"))
                else:
                    box.network(network)
                self.assertEqual(box.run("atboot").returncode, status)
        done = box.run("stop")
        self.assertEqual((done.returncode, done.stderr), (2, "usage: vxsync start|check|atboot\n"))


class Timesyncd(unittest.TestCase):
    """While systemd-timesyncd keeps the clock, it is pointed at the chosen
    NTP server; a one-shot set happens as well."""

    def test_dropin_follows_the_server(self):
        box = answering_sandbox(self, ["ntpdig", "rdate"])
        restart = "systemctl [try-restart] [systemd-timesyncd.service]"
        dropin = ("# Written by vxsync start from TIMESERVERHOST in /etc/sysconfig/network.\n"
                  "[Time]\nNTP=ntp.example.org\n")
        steps = [
            # name, network, timesyncd running, drop-in after, restarted
            ("not running: left alone", NTP_SERVER, False, None, False),
            ("running: pointed at the server", NTP_SERVER, True, dropin, True),
            ("unchanged: not restarted again", NTP_SERVER, True, dropin, False),
            ("RDATE chosen: back on its own servers",
             "TIMESERVERTYPE=rdate\nTIMESERVERHOST=t.example\n", True, None, True),
        ]
        for name, network, running, expected, restarted in steps:
            with self.subTest(name):
                box.network(network)
                box.timesyncd(running)
                done = box.run("start")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(box.layer(DROPIN), expected)
                self.assertEqual(restart in box.calls(), restarted)
                self.assertEqual(len(box.clients_called()), 1)


class BootUnit(unittest.TestCase):
    """The unit's own command lines: the condition decides whether the clock
    is set at boot."""

    def test_start_runs_only_when_asked_for_at_boot(self):
        with open(os.path.join(SOURCE, "tzdial", "data", "vxsync.service.in")) as f:
            unit = f.read().replace("@TZDIAL_LIBEXECDIR@", os.path.dirname(VXSYNC))
        settings = dict(line.split("=", 1) for line in unit.splitlines()
                        if line.startswith(("Type=", "ExecCondition=", "ExecStart=")))
        self.assertEqual(settings["Type"], "oneshot")
        condition, start = settings["ExecCondition"].split(), settings["ExecStart"].split()
        for at_boot, started in [("yes", True), ("no", False)]:
            with self.subTest(at_boot):
                box = answering_sandbox(self, ["ntpdig"])
                box.network(NTP_SERVER.replace("=yes", "=" + at_boot))
                if box.run(*condition[1:], program=condition[0]).returncode == 0:
                    self.assertEqual(box.run(*start[1:], program=start[0]).returncode, 0)
                self.assertEqual(len(box.clients_called()), int(started))


def wait_for_responder(ready):
    """Shell words that start the test's time server, shifted 100.25 s, in the
    namespace and wait until it listens."""
    return ["sh", "-c", f"""
python3 {RESPONDER} 100.25 {ready} &
for i in $(seq 600); do [ -e {ready} ] && break; sleep 0.1; done
[ -e {ready} ] || {{ echo "the time server did not start" >&2; kill $!; exit 1; }}
"$0" "$@"; status=$?
kill $!
exit $status"""]


class RealClients(unittest.TestCase):
    """The installed clients against a small time server on 127.0.0.1."""

    def sandbox(self):
        box = Sandbox(self, hide_real=False)
        for client in ["ntpdig", "rdate"]:
            self.assertTrue(shutil.which(client, path=SYSTEM_PATH),
                            f"{client} is not installed (scripts/install-deps.sh)")
        return box

    def offset(self, line):
        return float(line.split(" offset ")[1].split()[0])

    def test_check_prints_the_servers_offset(self):
        cases = [("ntp", "ntpdig", 0.2), ("rdate", "rdate", 1.5)]
        for proto, client, tolerance in cases:
            with self.subTest(client):
                box = self.sandbox()
                box.network(f"TIMESERVERTYPE={proto}\nTIMESERVERHOST=127.0.0.1\n")
                ready = os.path.join(box.dir, "ready")
                done = box.run("check", extra=wait_for_responder(ready))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout,
                                 rf"^127\.0\.0\.1: offset \+[0-9.]+ s \({proto}, {client}\)\n$")
                self.assertAlmostEqual(self.offset(done.stdout), 100.25, delta=tolerance)

    def test_start_without_the_right_to_set_the_clock_says_why(self):
        box = self.sandbox()
        box.network("TIMESERVERTYPE=ntp\nTIMESERVERHOST=127.0.0.1\n")
        ready = os.path.join(box.dir, "ready")
        done = box.run("start", extra=wait_for_responder(ready))
        self.assertEqual(done.returncode, 1)
        [(priority, text)] = box.logged()
        self.assertEqual(priority, "daemon.err")
        self.assertTrue(text.startswith("clock not set from 127.0.0.1 over ntp (ntpdig): "), text)
        self.assertIn("Operation not permitted", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
