#!/usr/bin/env python3
"""The systemd unit's sandbox against what the daemon and its commands do.

    unit_sandbox.py UNIT_TEMPLATE BELLWATCHD DOUBLE_TOOL WORK_PARENT

1. Every setting of the unit's [Service] section is one this check knows how
   to hold against the daemon: a new setting must be added here with its
   check, or the test fails.
2. systemd rates the unit's exposure at 5.0 or lower.
3. The daemon runs as the unit runs it, without systemd: in a private mount
   namespace with the unit's read-only and private paths, without new
   privileges, with the unit's capability bounding set. It detaches, sees a
   ring from the serial-driver test double, and the per-ring command and the
   pattern's command both run.
4. Everything the daemon and the commands did under strace stays inside the
   unit's filters: system calls in the allowed groups, socket families in the
   list, no writable and executable memory, no namespaces, no real-time
   scheduling, no set-user-ID modes, no clock, host name, kernel module or
   kernel log calls.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

EXPOSURE_LIMIT = 5.0

# What each setting is checked by; a setting not named here fails the test.
SERVICE_MANAGEMENT = {"Type", "ExecStart", "ExecReload", "Restart", "RestartSec",
                      "RestartPreventExitStatus"}
RUN_IN_SANDBOX = {"ProtectSystem", "ProtectHome", "PrivateTmp", "NoNewPrivileges",
                  "CapabilityBoundingSet"}
HELD_AGAINST_TRACE = {"SystemCallFilter", "SystemCallArchitectures", "RestrictAddressFamilies",
                      "MemoryDenyWriteExecute", "RestrictNamespaces", "RestrictRealtime",
                      "RestrictSUIDSGID", "LockPersonality", "ProtectClock", "ProtectHostname",
                      "ProtectKernelModules", "ProtectKernelLogs", "ProtectKernelTunables",
                      "ProtectControlGroups"}
# The test double's device is a plain file; the unit must allow the kinds of
# serial port the man page names.
SERIAL_PORTS = {"char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw"}
DEVICES = {"DevicePolicy", "DeviceAllow"}

failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}", file=sys.stderr)


def wait_for(predicate, what, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    fail(f"no {what} within {limit:.0f} s")
    return False


def read_service_settings(unit_text):
    settings, section = [], None
    for line in unit_text.splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]":
            key, value = line.split("=", 1)
            settings.append((key, value))
    return settings


def check_settings_known(settings):
    known = SERVICE_MANAGEMENT | RUN_IN_SANDBOX | HELD_AGAINST_TRACE | DEVICES
    for key, _ in settings:
        if key not in known:
            fail(f"the unit sets {key}=, which this check does not hold against the daemon")
    allowed = {v for k, v in settings if k == "DeviceAllow"}
    if not SERIAL_PORTS <= allowed:
        fail(f"the unit allows the devices {sorted(allowed)}, not every serial port {sorted(SERIAL_PORTS)}")


def check_exposure(unit):
    # The verdict comes on standard error, the table on standard output.
    result = subprocess.run(["systemd-analyze", "security", "--offline=true", str(unit)],
                            capture_output=True, text=True)
    out = result.stdout + result.stderr
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", out)
    if not found:
        fail(f"systemd-analyze gave no exposure level:\n{out}")
        return
    level = float(found.group(1))
    print(f"exposure of the unit: {level}")
    if level > EXPOSURE_LIMIT:
        fail(f"the unit's exposure is {level}, above {EXPOSURE_LIMIT}")


def syscall_groups():
    """Group name -> its members (system calls and nested groups)."""
    out = subprocess.run(["systemd-analyze", "syscall-filter"], capture_output=True,
                         text=True, check=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.split()[0], set())
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.add(line.split()[0])
    return groups


def expand(names, groups):
    calls = set()
    for name in names:
        if name.startswith("@"):
            calls |= expand(groups.get(name, ()), groups)
        else:
            calls.add(name)
    return calls


def allowed_syscalls(settings):
    groups = syscall_groups()
    allowed, denied = set(), set()
    for key, value in settings:
        if key != "SystemCallFilter":
            continue
        if value.startswith("~"):
            denied |= expand(value[1:].split(), groups)
        else:
            allowed |= expand(value.split(), groups)
    # Always allowed by systemd, whatever the filter says.
    allowed |= expand(["@default"], groups)
    return allowed - denied


def dropped_capabilities(settings):
    dropped = []
    for key, value in settings:
        if key == "CapabilityBoundingSet":
            if not value.startswith("~"):
                raise SystemExit("unit_sandbox: only a ~ list of CapabilityBoundingSet is emulated")
            dropped += [c.lower().removeprefix("cap_") for c in value[1:].split()]
    return dropped


def value_of(settings, key):
    values = [v for k, v in settings if k == key]
    return values[-1] if values else None


def sandbox_script(settings, keep):
    """Shell lines that set up the unit's file-system view in a mount namespace.
    The test's own folders among keep (a build tree under /tmp, as in a
    package build) stay visible through the private /tmp."""
    lines = ["set -e"]

    def read_only(path):
        if os.path.isdir(path):
            lines.append(f"mount --bind {path} {path} && mount -o remount,bind,ro {path}")

    protect = value_of(settings, "ProtectSystem")
    if protect in ("yes", "full", "strict"):
        for path in ("/usr", "/boot", "/efi"):
            read_only(path)
    if protect in ("full", "strict"):
        read_only("/etc")
    if protect == "strict":
        raise SystemExit("unit_sandbox: ProtectSystem=strict is not emulated")
    if value_of(settings, "ProtectHome") == "read-only":
        for path in ("/home", "/root", "/run/user"):
            read_only(path)
    if value_of(settings, "PrivateTmp") == "yes":
        for fd, tmp in ((8, "/tmp"), (9, "/var/tmp")):
            tops = sorted({Path(tmp, Path(p).relative_to(tmp).parts[0]) for p in keep
                           if Path(p).is_relative_to(tmp) and Path(p) != Path(tmp)})
            lines.append(f"exec {fd}<{tmp}")
            lines.append(f"mount -t tmpfs tmpfs {tmp}")
            for top in tops:
                lines.append(f"mkdir -p {top} && mount --no-canonicalize --bind /proc/self/fd/{fd}/{top.name} {top}")
    return "\n".join(lines)


def run_daemon(settings, daemon, tool, work):
    device = work / "ttyUNIT"
    subprocess.run([tool, work, device, "init"], check=True)
    double_env = dict(line.split("=", 1) for line in subprocess.run(
        [tool, work, device, "env"], capture_output=True, text=True, check=True).stdout.split())
    marks = work / "marks"
    marks.mkdir()
    config = work / "bellwatchd.conf"
    # The per-ring command records the daemon's PID (its parent) for the end.
    config.write_text(f"-m {device}\n-t 0\n"
                      f"-a echo $PPID > {marks}/daemon.pid; echo ring >> {marks}/rings\n"
                      f"R 1: echo call >> {marks}/calls\n")
    trace = work / "strace.log"
    setpriv = ["setpriv"]
    if value_of(settings, "NoNewPrivileges") == "yes":
        setpriv.append("--no-new-privs")
    dropped = dropped_capabilities(settings)
    if dropped:
        setpriv.append("--bounding-set=" + ",".join("-" + c for c in dropped))
    keep = [daemon, tool, work, *double_env.values()]
    script = sandbox_script(settings, [str(Path(p)) for p in keep if str(p).startswith("/")]) + \
        "\nexec 8<&- 9<&-; exec \"$@\""
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
               *setpriv, "strace", "-f", "-qq", "-o", str(trace), str(daemon), "-c", str(config)]
    env = dict(os.environ, **double_env)
    runner = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
    try:
        if wait_for(lambda: subprocess.run([tool, work, device, "wait"], timeout=120).returncode == 0,
                    "daemon waiting on the device", 120):
            subprocess.run([tool, work, device, "ring"], check=True)
            wait_for(lambda: (marks / "rings").exists(), "per-ring command")
            wait_for(lambda: (marks / "calls").exists(), "command of the pattern")
    finally:
        pid_file = marks / "daemon.pid"
        if pid_file.exists() and pid_file.read_text().strip().isdigit():
            os.kill(int(pid_file.read_text()), signal.SIGTERM)
        try:
            runner.wait(timeout=60)
        except subprocess.TimeoutExpired:
            runner.kill()
            runner.wait()
            fail("the daemon did not end on SIGTERM")
    return trace.read_text()


def check_trace(trace, settings):
    allowed = allowed_syscalls(settings)
    families = set(value_of(settings, "RestrictAddressFamilies").split())
    used = set()
    for line in trace.splitlines():
        m = re.match(r"\d+\s+([a-z0-9_]+)\(", line)
        if not m:
            continue
        call, args = m.group(1), line[m.end():]
        used.add(call)
        if call == "socket":
            family = args.split(",", 1)[0]
            if family not in families:
                fail(f"a socket of family {family} outside RestrictAddressFamilies: {line}")
        if call in ("mmap", "mprotect", "pkey_mprotect") and "PROT_WRITE" in args and "PROT_EXEC" in args:
            fail(f"writable and executable memory (MemoryDenyWriteExecute): {line}")
        if call in ("unshare", "setns") or (call.startswith("clone") and "CLONE_NEW" in args):
            fail(f"a namespace (RestrictNamespaces): {line}")
        if call.startswith("sched_set") and ("SCHED_FIFO" in args or "SCHED_RR" in args):
            fail(f"real-time scheduling (RestrictRealtime): {line}")
        if call in ("chmod", "fchmod", "fchmodat") and ("S_ISUID" in args or "S_ISGID" in args):
            fail(f"a set-user-ID mode (RestrictSUIDSGID): {line}")
        if call == "personality" and not args.startswith("0xffffffff"):
            fail(f"a personality change (LockPersonality): {line}")
        if call in ("settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "sethostname",
                    "setdomainname", "init_module", "finit_module", "delete_module", "syslog"):
            fail(f"{call} (ProtectClock, ProtectHostname, ProtectKernelModules or ProtectKernelLogs): {line}")
        if call in ("open", "openat", "openat2") and re.search(r'"/(proc/sys|sys|dev/kmsg)', args) \
                and re.search(r"O_WRONLY|O_RDWR", args):
            fail(f"a kernel setting written (ProtectKernelTunables, ProtectControlGroups): {line}")
    outside = sorted(used - allowed)
    if outside:
        fail(f"system calls outside the unit's SystemCallFilter: {' '.join(outside)}")
    if not outside:
        print(f"{len(used)} different system calls, all inside the unit's filters")


def main():
    if len(sys.argv) != 5:
        raise SystemExit("usage: unit_sandbox.py UNIT_TEMPLATE BELLWATCHD DOUBLE_TOOL WORK_PARENT")
    template, daemon, tool, parent = (Path(a).resolve() for a in sys.argv[1:])
    if os.geteuid() != 0:
        raise SystemExit("unit_sandbox: needs root (mount namespace, capability bounding set)")
    with tempfile.TemporaryDirectory(prefix="unit-sandbox.", dir=parent) as tmp:
        work = Path(tmp)
        work.chmod(0o755)
        unit_text = template.read_text().replace("@CMAKE_INSTALL_FULL_SBINDIR@", str(daemon.parent))
        unit = work / "bellwatchd.service"
        unit.write_text(unit_text)
        settings = read_service_settings(unit_text)
        check_settings_known(settings)
        check_exposure(unit)
        trace = run_daemon(settings, daemon, tool, work)
        check_trace(trace, settings)
    if failures:
        raise SystemExit(f"unit_sandbox: {len(failures)} check(s) failed")
    print("unit_sandbox: the daemon and its commands run inside the unit's sandbox")


if __name__ == "__main__":
    main()
