"""tzdial as an administrator of a stock Debian 12 machine meets it, right
after the packages were installed: what the package prepared, an accepted
run with the defaults, a zone, the hardware clock's mode and a time server
with a daily resync taking effect, the resync run by run-parts, and what a
purge removes. The installed tzdial runs in a real terminal (tmux).

Runs as root inside the throw-away copy of the machine that install-test.sh
makes (--in-root), never on the machine itself. The resync program only
ever meets a stub client: it runs with a stub first on PATH, in a private
network namespace, without the right to set the clock."""
import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxterm import Term  # noqa: E402

DEBS = "/tmp/debs"
CREATED = "/var/lib/tzdial/created-by-package"
RESYNC_SCRIPT = ("#!/bin/sh\n\n"
                 "if [ -x /etc/rc.d/init.d/vxsync ]; then /etc/rc.d/init.d/vxsync start; fi;\n")
NETWORK_COMMENT = "# Network settings; tzdial keeps its time-server keys at the end.\n"
STUB = r"""#!/bin/sh
{ printf '%s' "${0##*/}"; printf ' [%s]' "$@"; echo; } >> "$STUB_DIR/calls"
case ${0##*/} in
  ntpdig) echo "2026-12-14 21:50:02.138377 (+0000) +0.012345 +/- 0.000576 ntp.example.org 192.0.2.1 s2 no-leap" ;;
esac
"""
WORK = tempfile.mkdtemp(prefix="tzdial-on-debian.")


def fail(message):
    print(f"tzdial-on-debian: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def dpkg(*args):
    done = run("dpkg", *args)
    check(done.returncode == 0, f"dpkg {' '.join(args)} failed:\n{done.stdout}{done.stderr}")


def tzdial(drive):
    """Runs the installed tzdial in a terminal; drive(term) presses the keys.
    Returns its exit status and what it said on standard error."""
    stderr = os.path.join(WORK, "stderr")
    term = Term(["sh", "-c", f"exec /usr/sbin/tzdial 2>{stderr}"], width=80, height=25,
                env={"LANG": "C.UTF-8"})
    try:
        term.wait_for("Configure Timezone", timeout=60)
        term.wait_for("Cancel", timeout=60)
        drive(term)
        status = term.wait_exit(timeout=60)
    finally:
        term.close()
    return status, read(stderr)


def wait_still(term):
    """The screen once it stops changing."""
    previous = None
    while True:
        current = term.screen()
        if current == previous:
            return current
        previous = current
        time.sleep(0.1)


def current_zone():
    target = os.readlink("/etc/localtime")
    return target[target.index("zoneinfo/") + len("zoneinfo/"):]


def adjtime_mode():
    lines = (read("/etc/adjtime") or "").splitlines()
    return lines[2] if len(lines) > 2 else None


def files_and_keys():
    return {path: read(path) for path in ["/etc/timezone", "/etc/adjtime", "/etc/sysconfig/clock",
                                          "/etc/sysconfig/network"]}


def prepared_by_the_package():
    print("--- tzdial: what the package prepared")
    check(os.path.isdir("/etc/sysconfig"), "no /etc/sysconfig")
    check(read("/etc/sysconfig/network") == NETWORK_COMMENT,
          f"the network file is {read('/etc/sysconfig/network')!r}")
    utc = "false" if adjtime_mode() == "LOCAL" else "true"
    check(read("/etc/sysconfig/clock") == f"UTC={utc}\nARC=false\n",
          f"the clock file is {read('/etc/sysconfig/clock')!r}, the clock keeps "
          f"{adjtime_mode() or 'UTC (no adjtime)'}")
    check(read(CREATED) == "/etc/sysconfig\n/etc/sysconfig/network\n/etc/sysconfig/clock\n",
          f"the package recorded {read(CREATED)!r} as created")
    check(os.path.realpath("/etc/rc.d/init.d/vxsync") == "/usr/libexec/tzdial/vxsync" and
          os.access("/etc/rc.d/init.d/vxsync", os.X_OK), "no resync program at the cron script's path")
    wants = "/etc/systemd/system/multi-user.target.wants/vxsync.service"
    check(os.path.realpath(wants) == "/lib/systemd/system/vxsync.service"
          or os.path.realpath(wants) == "/usr/lib/systemd/system/vxsync.service",
          "the boot unit is not enabled")
    unit = read("/lib/systemd/system/vxsync.service")
    for line in ["ExecCondition=/usr/libexec/tzdial/vxsync atboot",
                 "ExecStart=/usr/libexec/tzdial/vxsync start", "After=network-online.target"]:
        check(line in unit.splitlines(), f"the boot unit lacks {line}")


def defaults_accepted():
    print("--- tzdial: the screen accepted as it opens")
    zone = current_zone()
    utc = adjtime_mode() != "LOCAL"

    def accept(term):
        screen = wait_still(term)
        box = "[*] Hardware clock set to GMT" if utc else "[ ] Hardware clock set to GMT"
        check(box in screen, f"the box does not open as the clock keeps time:\n{screen}")
        term.send("F12")

    status, said = tzdial(accept)
    check((status, said) == (0, ""), f"accepting the defaults: status {status}, said {said!r}")
    check(os.readlink("/etc/localtime") == "../usr/share/zoneinfo/" + zone,
          f"/etc/localtime is {os.readlink('/etc/localtime')}")
    check(read("/etc/timezone") in (None, zone + "\n"), f"/etc/timezone is {read('/etc/timezone')!r}")
    check(adjtime_mode() == ("UTC" if utc else "LOCAL"), f"/etc/adjtime says {adjtime_mode()}")
    check(read("/etc/sysconfig/network") == NETWORK_COMMENT +
          "TIMESERVERATBOOT=no\nTIMESERVERTYPE=ntp\nTIMESERVERHOST=(none)\nTIMESERVERRESYNC=(none)\n",
          f"the network file is {read('/etc/sysconfig/network')!r}")


def zone_and_clock_mode_take_effect():
    print("--- tzdial: a zone, the box unticked and ticked again")

    def berlin_local_time(term):
        term.send("Space", "Tab", "/")
        term.wait_for("Find zone:")
        term.type("Europe/Berlin")
        term.send("Enter")
        end = time.monotonic() + 60
        while not term.screen().splitlines()[-2].startswith("Europe/Berlin:"):
            check(time.monotonic() < end, "the find window did not reach Europe/Berlin")
            time.sleep(0.05)
        term.send("F12")

    status, said = tzdial(berlin_local_time)
    check((status, said) == (0, ""), f"choosing Europe/Berlin: status {status}, said {said!r}")
    check(os.readlink("/etc/localtime") == "../usr/share/zoneinfo/Europe/Berlin",
          f"/etc/localtime is {os.readlink('/etc/localtime')}")
    if os.path.exists("/etc/timezone"):
        check(read("/etc/timezone") == "Europe/Berlin\n", f"/etc/timezone is {read('/etc/timezone')!r}")
    check(adjtime_mode() == "LOCAL", f"unticked, /etc/adjtime says {adjtime_mode()}")
    check(read("/etc/sysconfig/clock") == "UTC=false\nARC=false\n", "the clock file is not UTC=false")
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    shown = run("date", "+%Z", env=env).stdout.strip()
    check(shown in ("CET", "CEST"), f"date shows the zone {shown}, not Berlin's")

    status, said = tzdial(lambda term: term.send("Space", "F12"))
    check((status, said) == (0, ""), f"ticking the box: status {status}, said {said!r}")
    check(adjtime_mode() == "UTC", f"ticked, /etc/adjtime says {adjtime_mode()}")


def time_server(period):
    """Keys from the initial focus: the box left as it is, the dialog with
    the time server in use over NTP, the period's button, the host, Ok, then
    the screen's Ok."""
    buttons = ["hourly", "daily", "weekly", "monthly"]
    tabs_to_period = 4 + buttons.index(period)

    def drive(term):
        term.send("Tab", "Tab", "Tab", "Enter")
        term.wait_for("Timeserver Options")
        wait_still(term)
        term.send("Space", *["Tab"] * tabs_to_period, "Space",
                  *["Tab"] * (8 - tabs_to_period), "C-a", "C-k")
        term.type("ntp.example.org")
        term.send("Tab", "Enter")
        end = time.monotonic() + 60
        while "Timeserver Options" in term.screen():
            check(time.monotonic() < end, "the dialog did not close")
            time.sleep(0.05)
        wait_still(term)
        term.send("BTab", "Enter")
    return drive


def hourly_needs_cron():
    if os.path.exists("/etc/cron.hourly"):
        return
    print("--- tzdial: an hourly resync without cron's folder is refused")
    before = files_and_keys()
    status, said = tzdial(time_server("hourly"))
    check((status, said) == (2, "/usr/sbin/tzdial: cannot write /etc/cron.hourly: "
                                "No such file or directory\n"),
          f"an hourly resync without /etc/cron.hourly: status {status}, said {said!r}")
    check(files_and_keys() == before, "the refused run changed a file")


def daily_resync_runs_the_client():
    print("--- tzdial: a time server with a daily resync, run by run-parts")
    status, said = tzdial(time_server("daily"))
    check((status, said) == (0, ""), f"a daily resync: status {status}, said {said!r}")
    network = read("/etc/sysconfig/network")
    check(network == NETWORK_COMMENT + "TIMESERVERATBOOT=yes\nTIMESERVERTYPE=ntp\n"
                                       "TIMESERVERHOST=ntp.example.org\nTIMESERVERRESYNC=daily\n",
          f"the network file is {network!r}")
    script = "/etc/cron.daily/timeresync"
    check(read(script) == RESYNC_SCRIPT and os.stat(script).st_mode & 0o777 == 0o755,
          "no daily resync script, or not as tzdial writes it")
    listed = run("run-parts", "--list", "/etc/cron.daily").stdout.split()
    check(script in listed, f"run-parts does not list {script}: {listed}")

    stubs = os.path.join(WORK, "bin")
    os.makedirs(stubs)
    for name in ["ntpdig", "logger"]:
        with open(os.path.join(stubs, name), "w") as f:
            f.write(STUB)
        os.chmod(os.path.join(stubs, name), 0o755)
    env = {"PATH": stubs + ":/usr/sbin:/usr/bin:/sbin:/bin", "STUB_DIR": WORK, "LANG": "C"}
    done = run("unshare", "--net", "--", "setpriv", "--bounding-set=-sys_time",
               "--inh-caps=-sys_time", "--", "run-parts", "--regex", "^timeresync$",
               "/etc/cron.daily", env=env)
    check(done.returncode == 0, f"run-parts failed: {done.stdout}{done.stderr}")
    calls = read(os.path.join(WORK, "calls")) or ""
    check("ntpdig [-S] [-t] [10] [--] [ntp.example.org]\n" in calls,
          f"the daily resync did not ask ntpdig: {calls!r}")
    check("[clock set from ntp.example.org over ntp (ntpdig), offset +0.012345 s]" in calls,
          f"the daily resync logged no outcome: {calls!r}")


def tzdial_debs():
    """The package and its debug symbols, which depend on it."""
    return sorted(glob.glob(os.path.join(DEBS, "tzdial_*.deb")) +
                  glob.glob(os.path.join(DEBS, "tzdial-dbgsym_*.deb")))


def purge():
    installed = [name for name in ["tzdial-dbgsym", "tzdial"]
                 if run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", name).stdout == "ii "]
    dpkg("--purge", *installed)


def purge_removes_what_the_package_made():
    print("--- tzdial: purge, and a network file of the administrator's")
    purge()
    for path in ["/etc/sysconfig", "/etc/cron.daily/timeresync", "/var/lib/tzdial", "/etc/rc.d",
                 "/etc/systemd/system/multi-user.target.wants/vxsync.service"]:
        check(not os.path.lexists(path), f"{path} is left after the purge")
    check(adjtime_mode() == "UTC" and os.path.exists("/etc/localtime"),
          "the purge took the clock's mode or the zone away")

    # What the administrator made is neither changed nor purged; installing
    # twice changes nothing more.
    os.makedirs("/etc/sysconfig")
    with open("/etc/sysconfig/network", "w") as f:
        f.write("NETWORKING=yes\n")
    dpkg("-i", *tzdial_debs())
    made = {path: read(path) for path in ["/etc/sysconfig/network", "/etc/sysconfig/clock", CREATED]}
    dpkg("-i", *tzdial_debs())
    check({path: read(path) for path in made} == made, "a second install changed the files")
    check(made["/etc/sysconfig/network"] == "NETWORKING=yes\n", "the install changed the network file")
    check(made[CREATED] == "/etc/sysconfig/clock\n", f"recorded as created: {made[CREATED]!r}")
    purge()
    check(read("/etc/sysconfig/network") == "NETWORKING=yes\n", "the purge took the network file")
    check(not os.path.exists("/etc/sysconfig/clock"), "the purge left the clock file it made")
    os.remove("/etc/sysconfig/network")
    os.rmdir("/etc/sysconfig")
    # Installed again for the checks that follow.
    dpkg("-i", *tzdial_debs())


prepared_by_the_package()
defaults_accepted()
zone_and_clock_mode_take_effect()
hourly_needs_cron()
daily_resync_runs_the_client()
purge_removes_what_the_package_made()
print("tzdial-on-debian: all checks passed")
