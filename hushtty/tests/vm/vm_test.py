#!/usr/bin/env python3
"""The locker on a real kernel framebuffer: boots Debian's kernel in QEMU
twice (vesafb in 16-bit 565, then bochs DRM in 32 bits), runs the set-user-ID
hushtty on tty1 from a user's shell there, types on the guest's keyboard, and
checks the screen through QEMU's screen dumps. Every step says what it
checked; a failing step names itself and prints the guest's console, agent
and kernel logs.
"""

import argparse
import os
import shutil
import signal
import sys
import time
import traceback
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # the source tree stays as checked out

import initramfs  # noqa: E402
import kernel  # noqa: E402
from guest import Guest, GuestError  # noqa: E402
from scenario import USER, Scenario, StepFailed  # noqa: E402


@dataclass
class Boot:
    name: str
    append: str  # extra kernel arguments
    load_modules: bool  # bochs DRM from the initramfs
    bits_per_pixel: int
    savers: list = field(default_factory=list)  # those run through a whole locked session
    # Whether the ways a stranger at the keyboard could try are run on this
    # boot (a pipe, the background, a CPU limit, a hang-up, a fault).
    stranger: bool = False


BOOTS = [
    Boot("vesafb", "vga=0x317", False, 16, ["stars", "fire"], stranger=True),
    Boot("bochs-drm", "", True, 32, ["morph", "fudge"]),
]

KERNEL_ARGS = "console=ttyS0 loglevel=4 panic=-1 rdinit=/init"


def build_initrd(path, kern, probe, hushtty, faulting):
    archive = initramfs.Archive()
    archive.program_with_libraries("/bin/busybox", "bin/busybox")
    archive.copy(HERE / "init.sh", "init", 0o755)
    archive.copy(probe, "bin/vmprobe", 0o755)
    # Installed as a user gets it: set-user-ID root.
    if hushtty:
        archive.program_with_libraries(hushtty, "bin/hushtty", 0o4755)
    if faulting:
        archive.program_with_libraries(faulting, "bin/hushtty-faulting", 0o4755)
    for module in kern.modules:
        archive.copy(module, f"lib/modules/{module.name}", 0o644)
    archive.char_device("dev/console", 5, 1)
    for folder in ("proc", "sys", "root"):
        archive.directory(folder)
    archive.directory("tmp", 0o1777)
    # The user locks in key mode: an empty password field, PAM is never
    # asked. Root's field is not empty: root's runs (the frozen frames) are
    # in password mode, without a key set-up.
    archive.file("etc/passwd", f"root:x:0:0:root:/root:/bin/sh\n"
                               f"tester::{USER}:{USER}:tester:/tmp:/bin/sh\n")
    archive.file("etc/group", f"root:x:0:\ntester:x:{USER}:\n")
    archive.write(path)


def print_logs(guest):
    # The agent's log ends with the kernel log (dmesg) when the guest still answered.
    for name in ("console.log", "agent.log", "qemu.log"):
        path = guest.workdir / name
        if path.exists():
            text = path.read_text(errors="replace")
            print(f"----- {guest.name}: {name} ({path}) -----")
            if len(text) > 30000:
                text = text[:10000] + "\n[... cut ...]\n" + text[-20000:]
            print(text, end="" if text.endswith("\n") else "\n")
    print(f"----- screen dumps and expected frames: {guest.workdir} -----")


def save_dmesg(guest):
    try:
        (guest.workdir / "dmesg.log").write_text(guest.run("dmesg", timeout=10))
    except (GuestError, OSError):
        pass


def run_boot(boot, kern, initrd, args, work):
    guest = Guest(boot.name, kern.image, initrd, f"{KERNEL_ARGS} {boot.append}".strip(), work / boot.name)
    scenario = Scenario(guest, boot, args.hushtty, kern.modules if boot.load_modules else [],
                        faulting=args.faulting is not None)
    started = time.monotonic()
    try:
        guest.start()
        scenario.run()
        save_dmesg(guest)
        print(f"[{boot.name}] all steps passed in {time.monotonic() - started:.1f} s")
        return True
    except (StepFailed, GuestError, OSError, RuntimeError, ValueError) as error:
        print(f"[{boot.name}] FAILED at step \"{scenario.current_step}\": {error}")
        if not isinstance(error, (StepFailed, GuestError)):
            traceback.print_exc(file=sys.stdout)
        save_dmesg(guest)
        print_logs(guest)
        return False
    finally:
        guest.stop()


def end_on_signal(number, _frame):
    raise SystemExit(128 + number)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--hushtty", type=Path, help="the locker; without it only the framebuffer pre-check runs")
    parser.add_argument("--faulting", type=Path, help="the locker with a memory fault at a chosen frame")
    parser.add_argument("--probe", type=Path, required=True, help="the static guest helper vmprobe")
    parser.add_argument("--boot", action="append", help="run only these boots (vesafb, bochs-drm)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGINT, end_on_signal)

    build = Path(os.environ.get("SMALLUTILS_BUILD", HERE.parents[2] / "build"))
    work = build / "vm-test"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    started = time.monotonic()
    try:
        kern = kernel.fetch(build / "vm-cache")
    except kernel.KernelError as error:
        print(f"FAILED at step \"fetch the kernel\": {error}")
        return 1
    print(f"kernel {kern.image} with modules {', '.join(m.stem for m in kern.modules)} "
          f"({time.monotonic() - started:.1f} s)")
    for program in (args.probe, args.hushtty, args.faulting):
        if program and not program.is_file():
            print(f"FAILED at step \"build the initramfs\": no program {program}")
            return 1
    initrd = work / "initrd.cpio"
    build_initrd(initrd, kern, args.probe, args.hushtty, args.faulting)
    print(f"initramfs {initrd} ({initrd.stat().st_size // 1024} KiB)")

    boots = [b for b in BOOTS if not args.boot or b.name in args.boot]
    results = [run_boot(boot, kern, initrd, args, work) for boot in boots]
    print(f"{sum(results)} passed, {len(results) - sum(results)} failed "
          f"({time.monotonic() - started:.1f} s in all)")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
