#!/usr/bin/env python3
"""Time from the start of tzdial to its first complete screen.

Runs the program on a pseudo-terminal inside a private mount namespace (the
program never gets to write anything: each run ends with SIGTERM once the
screen is up) and takes the time of the last byte of the first screen: the
moment the output has shown the "Cancel" button and then gone quiet.

    tzdial/bench/first_screen.py [build dir] [runs]

Prints the median with the full zone database, the median with a tree of
nine zones (the program's own start-up cost), and the zone-list command
alone, with the ratios between them.
"""
import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

QUIET = 0.15  # seconds without output that close the first screen


FIRST_BYTES = []  # time to the first output (the screen being opened), per run


def first_screen(tzdial):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.environ["LINES"], os.environ["COLUMNS"] = "25", "80"
        os.execv(tzdial, [tzdial])
    start = time.monotonic()
    seen, last = b"", None
    while True:
        ready, _, _ = select.select([fd], [], [], QUIET if last else 10)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not seen:
            FIRST_BYTES.append(time.monotonic() - start)
        seen += chunk
        if b"Cancel" in seen or last:
            last = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    os.close(fd)
    if last is None:
        raise RuntimeError("no screen:\n" + seen.decode(errors="replace"))
    return last - start


def zone_command():
    start = time.monotonic()
    subprocess.run("cd /usr/share/zoneinfo && find . -type f -or -type l | grep '^./[A-Z]' | sort",
                   shell=True, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def median_ms(fn, runs):
    fn()  # warm the caches
    return statistics.median(fn() for _ in range(runs)) * 1000


def small_tree():
    root = tempfile.mkdtemp(prefix="tzdial-bench.")
    for zone in ["Africa/Abidjan", "America/New_York", "Etc/UTC", "Europe/Berlin",
                 "Europe/Paris", "Japan", "US/Mountain", "US/Pacific", "Zulu"]:
        os.makedirs(os.path.join(root, os.path.dirname(zone)), exist_ok=True)
        open(os.path.join(root, zone), "w").close()
    return root


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(os.path.dirname(here))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    tzdial = os.path.join(build, "bin", "tzdial")
    if os.environ.get("TZDIAL_BENCH_INSIDE") != "1":
        tree = small_tree()
        state = tempfile.mkdtemp(prefix="tzdial-bench-ns.")
        nsrun = os.path.join(source, "scripts", "testlib", "nsrun")
        env = dict(os.environ, TZDIAL_BENCH_INSIDE="1", TZDIAL_BENCH_SMALL=tree)
        status = subprocess.run([nsrun, "--state", state, "--overlay", "/etc",
                                 "--overlay", "/var/tmp", "--",
                                 sys.executable, __file__, build, str(runs)], env=env).returncode
        subprocess.run(["rm", "-rf", tree, state])
        sys.exit(status)

    count = int(subprocess.run("cd /usr/share/zoneinfo && find . -type f -or -type l | "
                               "grep -c '^./[A-Z]'", shell=True, capture_output=True,
                               text=True).stdout)
    full = median_ms(lambda: first_screen(tzdial), runs)
    opened = statistics.median(FIRST_BYTES) * 1000
    command = median_ms(zone_command, runs)
    subprocess.run(["mount", "--bind", os.environ["TZDIAL_BENCH_SMALL"], "/usr/share/zoneinfo"],
                   check=True)
    small = median_ms(lambda: first_screen(tzdial), runs)
    print(f"first complete screen, {count} zones:  median {full:7.1f} ms of {runs} runs"
          f"  (target < 150 ms)")
    print(f"screen opened (first byte):         median {opened:7.1f} ms")
    print(f"first complete screen, 9 zones:    median {small:7.1f} ms")
    print(f"zone-list command alone, {count} zones: median {command:7.1f} ms")
    print(f"ratio full / 9 zones: {full / small:.2f}; zone-list command share of full: "
          f"{command / full:.2f}")


if __name__ == "__main__":
    main()
