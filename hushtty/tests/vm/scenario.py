"""The steps run in one booted guest.

Each step is named; the first one that fails ends the boot and is reported
with the guest's logs. Pictures are compared in the framebuffer's own
precision (see image.py). The locker runs on tty1, the console in front; the
user's sessions are shells that lead a session there (as after a login), and
every key is typed on the guest's keyboard.
"""

import re
import time
from contextlib import contextmanager

import expected
import image

# Frame at which the frozen run holds the picture, per saver: far enough in
# for a busy screen, short enough for an emulated processor.
FREEZE_FRAME = {"stars": 40, "morph": 40, "fire": 40, "fudge": 40}
# The user who locks: key mode (an empty password field).
USER = 1000
KEY = "vm key 42"
# The test picture of vmprobe: eight bars, left to right.
BARS = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0),
        (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255)]
PROMPT = "Enter key to unlock:"
SHELL_PROMPT = "user$ "
SUSPEND = "\x1a"
FAILED_ONCE = "hushtty: 1 failed unlock attempt while locked"
# On the user's screen when the console is locked: never at the prompt.
SECRET = "dbpass=secret-0451"
# The console's text colours: a text screen shows no more than these.
TEXT_COLOURS = 16


class StepFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StepFailed(message)


class Scenario:
    def __init__(self, guest, boot, hushtty, modules, faulting=False):
        self.guest = guest
        self.boot = boot
        self.hushtty = hushtty
        self.modules = modules
        self.faulting = faulting
        self.current_step = "start QEMU"
        self.fmt = None
        self.width = self.height = 0
        self.statuses = 0

    @contextmanager
    def step(self, name):
        self.current_step = name
        started = time.monotonic()
        yield
        print(f"[{self.boot.name}] {name}: ok ({time.monotonic() - started:.1f} s)", flush=True)

    def run(self):
        started = time.monotonic()
        with self.step("boot to the guest's agent"):
            match = self.guest.agent.wait_for(rb"@@READY ([0-9.]+)\n", 120)
            check(match, "the guest's /init never reported ready")
            print(f"[{self.boot.name}] booted: {time.monotonic() - started:.1f} s, "
                  f"guest uptime {match.group(1).decode()} s")
        if self.modules:
            with self.step("load the DRM modules for -vga std"):
                self.load_modules()
        with self.step("framebuffer pre-check: a known picture drawn into /dev/fb0"):
            self.framebuffer_precheck()
        with self.step("text mode redraws the console"):
            self.text_console_picture()
        if not self.hushtty:
            return
        # Every saver's frozen frame in this pixel format; the full session
        # with keys for this boot's share of the savers.
        for saver, frames in FREEZE_FRAME.items():
            with self.step(f"{saver}: frame {frames} of the headless back end on the host"):
                frame = self.headless(saver, frames)
            with self.step(f"{saver}: frozen frame {frames} on the screen equals the headless frame"):
                self.frozen_frame(saver, frames, frame)
            if saver in self.boot.savers:
                with self.step(f"{saver}: from a user's shell, key set-up, lock, the suspend character, "
                               "wrong key, right key; nothing of the screen at the prompt"):
                    self.locked_session(saver, frame)
        if self.boot.stranger:
            with self.step("refused before the key: output into a pipe, a background job"):
                self.refusals()
            with self.step("a CPU limit of 2 s does not end the lock"):
                self.cpu_limit()
            with self.step("the user's shell killed (a hang-up): the right key still unlocks"):
                self.hang_up()
            if self.faulting:
                with self.step("a memory fault ends the user's shell and its job before the console "
                               "comes back"):
                    self.fault()

    # --- guest helpers -------------------------------------------------

    def load_modules(self):
        for module in self.modules:
            self.guest.run(f"insmod /lib/modules/{module.name}", timeout=60)
        self.wait_guest("test -e /dev/fb0", "no /dev/fb0 after loading " + ", ".join(m.stem for m in self.modules))

    def wait_guest(self, command, failure, timeout=30, diagnose=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.guest.run(f"{command} && echo yes || true").strip() == "yes":
                return
            time.sleep(0.2)
        if diagnose:
            failure += "\n" + self.guest.run(f"{diagnose} 2>&1 || true")
        raise StepFailed(failure)

    def kd_mode(self):
        return self.guest.run("vmprobe kdmode /dev/tty1").split()[-1]

    def wait_kd_mode(self, mode, timeout=30):
        self.wait_guest(f"vmprobe kdmode /dev/tty1 | grep -q {mode}",
                        f"tty1 did not reach {mode} mode (it is in {self.kd_mode()} mode)", timeout)

    def switch_to(self, console):
        output = self.guest.run(f"vmprobe switch {console}")
        return int(output.split()[-1])

    def check_switching(self, locked):
        active = self.switch_to(2)
        if locked:
            check(active == 1, f"console switching is not locked: chvt 2 made console {active} active")
            return
        check(active == 2, f"console switching still locked after the end: console {active} active after chvt 2")
        check(self.switch_to(1) == 1, "could not switch back to console 1")

    def check_given_back(self, after):
        check(self.kd_mode() == "text", f"tty1 left in graphics mode after {after}")
        self.check_switching(locked=False)

    def session(self, uid, command, environment=""):
        """Starts command on tty1 as the leader of a session there (tty1 its
        controlling terminal, in its foreground), as user uid; returns its pid
        and the agent position from which its exit status will appear."""
        since = self.guest.agent.position
        self.guest.run(f"{environment} vmprobe session /dev/tty1 {uid} {command} 3>&1 &")
        match = self.guest.agent.wait_for(rb"@@PID (\d+)\n", 10, since)
        check(match, f"{command} did not start")
        return int(match.group(1)), since

    def wait_exit(self, since, timeout=30):
        match = self.guest.agent.wait_for(rb"@@EXIT ([^\n]+)\n", timeout, since)
        check(match, f"the program did not end within {timeout} s")
        return match.group(1).decode()

    def state(self, pid):
        """The process's state letter, None once it is gone."""
        fields = self.guest.run(f"cut -d')' -f2 /proc/{pid}/stat 2>/dev/null || true").split()
        return fields[0] if fields else None

    def gone(self, pid):
        return self.state(pid) in (None, "Z")

    def locker_pid(self, name="hushtty"):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pids = self.guest.run(f"pidof {name} || true").split()
            if pids:
                return int(pids[0])
            time.sleep(0.2)
        raise StepFailed(f"no {name} runs")

    def wait_gone(self, pid, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.gone(pid):
            check(time.monotonic() < deadline, f"{what} did not end within {timeout} s")
            time.sleep(0.2)

    # --- tty1's text and keyboard ---------------------------------------

    def screen(self):
        return self.guest.run("vmprobe screen 1")

    def wait_screen(self, text, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.screen()
            if shown.count(text) >= count:
                return shown
            check(time.monotonic() < deadline, f"{text!r} not {count} times on tty1:\n{shown}")
            time.sleep(0.2)

    def start_user_shell(self):
        """An interactive shell of the user, leading a session on tty1 as
        after a login there."""
        self.guest.run("clear >/dev/tty1")
        shell, since = self.session(USER, "/bin/sh -i", f"PS1='{SHELL_PROMPT}' HOME=/tmp")
        self.wait_screen(SHELL_PROMPT.strip())
        return shell, since

    def end_user_shell(self, since):
        self.guest.press("exit\n")
        self.wait_exit(since)

    def shell_status(self):
        """The status of the shell's last command, as the shell says it."""
        self.statuses += 1
        self.guest.press(f"echo status{self.statuses}=$?\n")
        deadline = time.monotonic() + 30
        while True:
            # Not the command line: the number it prints.
            shown = self.screen()
            match = re.search(rf"status{self.statuses}=(\d+)", shown)
            if match:
                return int(match.group(1))
            check(time.monotonic() < deadline, f"the shell gave no status:\n{shown}")
            time.sleep(0.2)

    def key_setup(self, mismatch=False):
        """Answers the key set-up; with mismatch, first two entries that differ."""
        asked = 1
        if mismatch:
            self.wait_screen("Key:")
            self.guest.press("first\n")
            self.wait_screen("Again:")
            self.guest.press("second\n")
            asked = 2
        self.wait_screen("Key:", asked)
        self.guest.press(KEY + "\n")
        self.wait_screen("Again:", asked)
        self.guest.press(KEY + "\n")

    def wake(self, key="x"):
        """A key at the saver brings the prompt in text mode, on a screen
        that shows nothing of the user's."""
        self.guest.press(key)
        self.wait_kd_mode("text")
        shown = self.wait_screen(PROMPT)
        check(SECRET not in shown, f"the user's screen shows at the prompt:\n{shown}")

    def check_locked(self):
        self.wait_kd_mode("graphics")
        self.check_switching(locked=True)

    def lock_from_the_shell(self, command, name="hushtty", mismatch=False):
        """Runs command at the user's shell, answers the key set-up (see
        key_setup) and returns the pid of the locker, `name`, once the
        console is locked."""
        self.guest.press(command + "\n")
        self.key_setup(mismatch)
        self.check_locked()
        return self.locker_pid(name)

    def unlock(self, pid, after):
        """A key and the right key end the locker with status 0 and give the
        console back."""
        self.wake()
        self.guest.press(KEY + "\n")
        self.wait_gone(pid, f"the locker after the right key ({after})")
        check(self.shell_status() == 0, f"the locker did not end with 0 after the right key ({after})")
        self.check_given_back(after)

    # --- screen ----------------------------------------------------------

    def dump(self, label):
        return image.read_ppm(self.guest.screendump(label))

    def wait_for_picture(self, label, wanted, timeout=15):
        """Dumps the screen until it equals `wanted`: DRM shows writes late."""
        deadline = time.monotonic() + timeout
        while True:
            shown = self.dump(label)
            difference = image.compare(shown, wanted)
            if difference.pixels == 0:
                return
            if time.monotonic() > deadline:
                expected_path = self.guest.workdir / f"expected-{label}.ppm"
                image.write_ppm(expected_path, wanted)
                raise StepFailed(f"screen is not the expected picture: {difference} "
                                 f"(expected {expected_path.name} beside the dumps)")
            time.sleep(0.3)

    def framebuffer_precheck(self):
        report = self.guest.run("vmprobe pattern")
        match = re.search(r"fb (\d+)x(\d+) bpp (\d+) line (\d+) red (\d+)/(\d+) green (\d+)/(\d+) blue (\d+)/(\d+)",
                          report)
        check(match, f"vmprobe pattern: {report}")
        values = [int(v) for v in match.groups()]
        self.width, self.height, bpp = values[0:3]
        print(f"[{self.boot.name}] framebuffer: {report.strip()}")
        check(bpp == self.boot.bits_per_pixel, f"framebuffer has {bpp} bits per pixel, "
                                               f"{self.boot.bits_per_pixel} wanted for this boot")
        self.fmt = image.PixelFormat(bpp // 8, tuple(values[4:6]), tuple(values[6:8]), tuple(values[8:10]))
        self.wait_for_picture("pattern", self.bars_picture())

    def text_console_picture(self):
        self.guest.run("vmprobe text")
        time.sleep(1)
        picture = self.dump("text-console")
        difference = image.compare(picture, self.bars_picture())
        check(difference.pixels > self.width * self.height // 2,
              f"text mode did not redraw the console over the test picture: {difference}")

    def check_text_shown(self, after, timeout=10):
        """The framebuffer shows the text console again, not the saver."""
        deadline = time.monotonic() + timeout
        while True:
            colours = image.colours(image.reduced(self.dump("text-again"), self.fmt.bits))
            if len(colours) <= TEXT_COLOURS:
                return
            check(time.monotonic() < deadline,
                  f"the text console is not shown after {after}: {len(colours)} colours on screen")
            time.sleep(0.3)

    def bars_picture(self):
        planes = []
        for channel, bits in enumerate(self.fmt.bits):
            row = bytes(BARS[x * 8 // self.width][channel] >> (8 - bits) for x in range(self.width))
            planes.append(row * self.height)
        return image.Picture(self.width, self.height, tuple(planes), self.fmt.bits)

    def check_saver_screen(self, shown, saver, frame):
        """A live screen shows the saver: scaled into its place, only the
        palette's colours, and something drawn."""
        shown = image.reduced(shown, self.fmt.bits)
        allowed = expected.palette_colours(frame.palette, self.fmt) | {(0, 0, 0)}
        foreign = image.colours(shown) - allowed
        check(not foreign, f"{len(foreign)} colours on screen are not the palette's, e.g. {sorted(foreign)[:3]}")
        box = drawn_box(shown)
        check(box is not None, "the screen is black: nothing drawn")
        x, y, w, h = expected.placement(saver, self.width, self.height)
        left, top, right, bottom = box
        check(left >= x - 1 and top >= y - 1 and right <= x + w and bottom <= y + h,
              f"drawing at {box} reaches outside the scaled page ({x}, {y}, {x + w - 1}, {y + h - 1})")

    # --- the locker ------------------------------------------------------

    def headless(self, saver, frames):
        return expected.headless_frame(self.hushtty, saver, frames, self.width, self.height, self.fmt,
                                       self.guest.workdir)

    def frozen_frame(self, saver, frames, frame):
        """Root's run with the test settings: password mode, no key set-up."""
        self.guest.run("echo text-before-the-lock >/dev/tty1")
        pid, since = self.session(0, f"/bin/hushtty {saver}", f"HUSHTTY_HZ=0 HUSHTTY_FREEZE={frames}")
        self.wait_guest(f"grep -q '^[0-9]* ([^)]*) T' /proc/{pid}/stat",
                        f"the locker never stopped at frame {frames}", timeout=60,
                        diagnose=f"cat /proc/{pid}/stat /proc/{pid}/wchan; ls -l /proc/{pid}/fd; vmprobe screen 1")
        check(self.kd_mode() == "graphics", "tty1 is not in graphics mode while the saver is shown")
        self.check_switching(locked=True)
        self.wait_for_picture(f"{saver}-frame{frames}", frame.picture)
        print(f"[{self.boot.name}] {saver}: screen dump equals headless frame {frames}, "
              f"{self.width}x{self.height} {self.fmt.name}, pixel for pixel")
        self.guest.run(f"kill -CONT {pid}")
        status = self.wait_exit(since)
        check(status == "0", f"the frozen locker ended with {status}, 0 wanted")
        self.check_given_back("the frozen run")
        # Not an unlock: the screen stays as cleared for the lock.
        check("text-before-the-lock" not in self.screen(), "the text of before the lock is back")
        self.check_text_shown("the frozen run")

    def locked_session(self, saver, frame):
        shell, since = self.start_user_shell()
        self.guest.press(f"echo {SECRET}\n")
        self.wait_screen(SECRET, 2)  # the command line and what it printed
        pid = self.lock_from_the_shell(f"hushtty {saver}", mismatch=True)
        time.sleep(1)
        first = self.dump(f"{saver}-locked")
        self.check_saver_screen(first, saver, frame)
        time.sleep(1)
        second = self.dump(f"{saver}-locked-later")
        self.check_saver_screen(second, saver, frame)
        check(first.planes != second.planes, "the saver does not move: two screen dumps a second apart are equal")

        # The locker is the shell's foreground job, where the suspend
        # character would stop it if it raised a signal: it wakes the saver.
        fields = self.guest.run(f"cut -d')' -f2 /proc/{pid}/stat").split()
        group, foreground = int(fields[2]), int(fields[5])
        check(group != shell and foreground == group,
              f"the locker is no foreground job of the shell (group {group}, foreground {foreground})")
        self.wake(SUSPEND)
        check(self.state(pid) not in ("T", "t"), f"the locker is stopped (state {self.state(pid)})")

        # A wrong key: the saver comes back in its own mode and palette.
        self.guest.press("wrong key\n")
        self.check_locked()
        time.sleep(1)
        self.check_saver_screen(self.dump(f"{saver}-after-wrong-key"), saver, frame)

        self.unlock(pid, "a wrong key")
        shown = self.screen()
        check(SECRET in shown and FAILED_ONCE in shown,
              f"the user's screen and the report are not on tty1 after the unlock:\n{shown}")
        check("Stopped" not in shown, "the shell reports a stopped job")
        self.check_text_shown("the unlock")
        self.end_user_shell(since)

    def refusals(self):
        _, since = self.start_user_shell()
        cases = [("(hushtty stars; echo piped=$? >&2) | head -n 4", "piped=",
                  "standard output is not the console"),
                 ("hushtty stars & wait $!; echo background=$?", "background=",
                  "not the console's foreground job")]
        for command, status, reason in cases:
            self.guest.press(command + "\n")
            shown = self.wait_screen(f"\n{status}")
            joined = shown.replace("\n", "")
            check(f"hushtty: cannot lock the console: {reason}" in joined,
                  f"no refusal for {command!r}:\n{shown}")
            check(f"{status}3" in shown, f"{command!r} did not end with 3:\n{shown}")
            check("Key:" not in shown, f"{command!r} asked for the key")
            self.check_given_back(command)
        self.end_user_shell(since)

    def cpu_limit(self):
        # A soft limit of 2 s, as the review set it: SIGXCPU at 2 s of CPU.
        _, since = self.start_user_shell()
        pid = self.lock_from_the_shell("(ulimit -S -t 2; exec hushtty stars)")
        deadline = time.monotonic() + 180
        while True:
            check(not self.gone(pid) and self.state(pid) not in ("T", "t"), "the locker ended or stopped")
            # The run time the limit is measured in (an emulated processor's
            # ticks, which utime and stime count, can tell more).
            run_ns = self.guest.run(f"cut -d' ' -f1 /proc/{pid}/schedstat 2>/dev/null || echo 0").split()
            if int(run_ns[0]) >= 3_000_000_000:
                break
            check(time.monotonic() < deadline, "the locker did not use 3 s of CPU in 3 minutes")
            time.sleep(1)
        check(self.kd_mode() == "graphics", "tty1 given back after 3 s of CPU time")
        self.check_switching(locked=True)
        self.unlock(pid, "3 s of CPU time")
        self.end_user_shell(since)

    def hang_up(self):
        shell, since = self.start_user_shell()
        pid = self.lock_from_the_shell("hushtty stars")
        self.guest.run(f"kill -9 {shell}")
        self.wait_exit(since)
        # The hang-up reset tty1's modes; the locker sets its own again on
        # the console it opened anew.
        self.wait_guest("vmprobe modes /dev/tty1 | grep -q 'icanon 0 isig 0'",
                        "the locker did not take the hung-up console back",
                        diagnose="vmprobe modes /dev/tty1")
        self.check_locked()
        self.wake()
        self.guest.press(KEY + "\n")
        self.wait_gone(pid, "the locker of the hung-up console after the right key")
        self.check_given_back("the unlock of the hung-up console")

    def fault(self):
        outside = int(self.guest.run(f"vmprobe as {USER} /bin/sleep 2000 >/dev/null 2>&1 & echo $!").split()[-1])
        shell, since = self.start_user_shell()
        self.guest.press("sleep 1000 &\n")
        self.wait_guest("test $(pidof sleep | wc -w) -eq 2", "the shell's job did not start")
        job = next(int(p) for p in self.guest.run("pidof sleep").split() if int(p) != outside)
        self.lock_from_the_shell("HUSHTTY_TEST_FAULT_FRAME=150 hushtty-faulting stars", "hushtty-faulting")
        deadline = time.monotonic() + 120
        while True:
            # The mode first: a shell alive after it was read was alive then.
            mode, *shell_state = self.guest.run(
                f"vmprobe kdmode /dev/tty1; cut -d')' -f2 /proc/{shell}/stat 2>/dev/null || true").split()[1:3]
            if mode == "text":
                check(not shell_state or shell_state[0] == "Z",
                      f"the console came back while the user's shell lived (state {shell_state})")
                break
            check(time.monotonic() < deadline, "no fault within 2 minutes")
            time.sleep(0.2)
        self.wait_exit(since)
        check(self.gone(job), "the shell's job outlived the fault")
        check(not self.gone(outside), "a process of the user outside the console's session was ended")
        self.guest.run(f"kill {outside}")
        self.check_given_back("the fault")


def drawn_box(picture):
    """(left, top, right, bottom) of the non-black pixels, or None."""
    width = picture.width
    left, top, right, bottom = width, None, -1, None
    for y in range(picture.height):
        row_start = y * width
        first, last = width, -1
        for plane in picture.planes:
            row = plane[row_start:row_start + width]
            stripped = row.lstrip(b"\0")
            if stripped:
                first = min(first, width - len(stripped))
                last = max(last, len(row.rstrip(b"\0")) - 1)
        if last >= 0:
            top = y if top is None else top
            bottom = y
            left, right = min(left, first), max(right, last)
    return None if top is None else (left, top, right, bottom)
