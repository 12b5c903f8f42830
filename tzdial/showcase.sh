#!/usr/bin/env bash
# Shows tzdial at work: the installed program runs in a real terminal (tmux)
# inside a private mount namespace, on a small sample zone tree, with
# throw-away layers over /etc and /var/tmp, so the machine's own files are
# never touched. It picks a zone, turns on GMT, sets a time server with a
# daily resync, accepts, and prints the files it wrote (/etc/timezone and
# /etc/adjtime among them); then it shows the German screen (the installed
# program finds its catalogue in the stage's share/locale). Screens are saved
# as text in $SHOWCASE_OUT/tzdial/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${SMALLUTILS_SOURCE:-$(dirname "$here")}
stage=${STAGE:?STAGE: the install prefix}
out=${SHOWCASE_OUT:-$PWD/showcase-out}/tzdial
mkdir -p "$out"
work=$(mktemp -d /tmp/tzdial-showcase.XXXXXX)
trap 'rm -rf "$work"' EXIT

TZDIAL=$stage/sbin/tzdial \
NSRUN=$source_dir/scripts/testlib/nsrun TESTLIB=$source_dir/scripts/testlib \
WORK=$work OUT=$out python3 - <<'PY'
import os, shutil, subprocess, sys, time
sys.path.insert(0, os.environ["TESTLIB"])
from tmuxterm import Term

work, out = os.environ["WORK"], os.environ["OUT"]
zones = os.path.join(work, "zoneinfo")
for zone in ["Africa/Abidjan", "America/New_York", "America/Sao_Paulo", "Asia/Tokyo",
             "Australia/Sydney", "Etc/UTC", "Europe/Berlin", "Europe/London", "Europe/Paris",
             "Japan", "US/Mountain", "US/Pacific"]:
    os.makedirs(os.path.join(zones, os.path.dirname(zone)), exist_ok=True)
    # The real zone files, so that the row above the help line shows each
    # zone's time.
    shutil.copyfile(os.path.join("/usr/share/zoneinfo", zone), os.path.join(zones, zone))
results = os.path.join(work, "results")
os.makedirs(results)
locales = os.path.join(work, "locales")
os.makedirs(locales)
subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
               check=True)
inner = f"""
set -e
mkdir -p /etc/sysconfig /etc/cron.daily
printf 'NETWORKING=yes\\nHOSTNAME=workstation\\nTIMESERVERATBOOT=no\\n' > /etc/sysconfig/network
printf '# hardware clock\\nCLOCKMODE="ARC"\\n' > /etc/sysconfig/clock
ln -sfn /usr/share/zoneinfo/Etc/UTC /etc/localtime
printf 'Etc/UTC\\n' > /etc/timezone
rm -f /etc/adjtime
set +e
"$@"
status=$?
echo "exit status: $status" > {results}/status
readlink /etc/localtime > {results}/localtime
cp /etc/sysconfig/clock /etc/sysconfig/network /etc/timezone /etc/adjtime {results}/
ls -l /etc/cron.*/timeresync > {results}/scripts 2>&1
cat /etc/cron.daily/timeresync >> {results}/scripts 2>&1
"""
with open(os.path.join(work, "inner.sh"), "w") as f:
    f.write(inner)

def run(env, drive):
    cmd = [os.environ["NSRUN"], "--state", os.path.join(work, "state" + str(time.monotonic())),
           "--overlay", "/etc", "--overlay", "/var/tmp",
           "--bind", zones + ":/usr/share/zoneinfo", "--", "sh", os.path.join(work, "inner.sh"),
           os.environ["TZDIAL"]]
    with Term(cmd, width=80, height=25, env=env) as t:
        drive(t)

def save(name, text, show=True):
    with open(os.path.join(out, name), "w") as f:
        f.write(text)
    if show:
        print(f"--- {name}")
        print(text.rstrip("\n"))

def english(t):
    t.wait_for("Configure Timezone"); t.wait_for("Cancel")
    save("screen.txt", t.screen())
    save("screen-colours.ansi", t.screen(escapes=True), show=False)  # cat it in a terminal
    t.send("Space", "Tab", "Home")
    for _ in range(6):
        t.send("Down")              # Etc/UTC -> Europe/Berlin
    t.send("Tab", "Tab", "Enter")   # "Timeserver..."
    t.wait_for("Timeserver Options"); t.wait_for("Cancel")
    t.send("Space", "Tab", "Tab", "Tab", "Tab", "Tab")  # use it; to "Resync Daily"
    t.send("Space", "Tab", "Tab", "Tab")
    t.type("ntp.example.org")
    time.sleep(0.3)
    save("dialog.txt", t.screen())
    t.send("Tab", "Enter")          # "Ok"
    t.wait_for("Configure Timezone"); t.wait_for("Cancel")
    time.sleep(0.3)
    save("screen-after-dialog.txt", t.screen())
    t.send("BTab", "Enter")         # "Ok" of the time-zone screen
    t.wait_exit()

def german(t):
    t.wait_for("Zeitzone einstellen"); t.wait_for("Abbrechen")
    save("screen-de.txt", t.screen())
    t.send("Tab", "Tab", "Tab", "Enter")
    t.wait_for("Zeitserver-Optionen"); t.wait_for("Abbrechen")
    save("dialog-de.txt", t.screen())
    t.send("Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Enter")
    t.wait_for("Zeitzone einstellen")
    t.send("Tab", "Tab", "Tab", "Tab", "Enter")  # "Abbrechen"
    t.wait_exit()

run({"LANG": "C.UTF-8", "LC_ALL": "", "LANGUAGE": ""}, english)
print("--- files written by the accepted run (inside the namespace):")
for name in ["status", "localtime", "timezone", "clock", "adjtime", "network", "scripts"]:
    with open(os.path.join(results, name)) as f:
        text = f.read()
    print(f"[{name}]\n{text.rstrip()}")
    with open(os.path.join(out, "result-" + name + ".txt"), "w") as f:
        f.write(text)
run({"LANG": "de_DE.UTF-8", "LC_ALL": "", "LANGUAGE": "", "LOCPATH": locales}, german)
PY
echo "tzdial showcase: screens and resulting files are in $out"
