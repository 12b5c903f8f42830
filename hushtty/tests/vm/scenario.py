"""The steps run in one booted guest.

Each step is named; the first one that fails ends the boot and is reported
with the guest's logs. Pictures are compared in the framebuffer's own
precision (see image.py).
"""

import re
import time
from contextlib import contextmanager

import expected
import image

# Frame at which the frozen run holds the picture, per saver: far enough in
# for a busy screen, short enough for an emulated processor.
FREEZE_FRAME = {"stars": 40, "morph": 40, "fire": 40, "fudge": 40}
KEY = "vm key 42"
# The test picture of vmprobe: eight bars, left to right.
BARS = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0),
        (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255)]
PROMPT = "Enter key to unlock: "
SHELL_PROMPT = "jobs$ "
SUSPEND = "\x1a"
# The text console may differ from its earlier picture by the blinking cursor.
CURSOR_CELL = 8 * 16
CHARACTER_HEIGHT = 16
FAILED_ONCE = "hushtty: 1 failed unlock attempt while locked"


class StepFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StepFailed(message)


class Scenario:
    def __init__(self, guest, boot, hushtty, modules):
        self.guest = guest
        self.boot = boot
        self.hushtty = hushtty
        self.modules = modules
        self.current_step = "start QEMU"
        self.fmt = None
        self.width = self.height = 0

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
            self.text_screen = self.text_console_picture()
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
                with self.step(f"{saver}: key set-up, lock, wrong key, right key"):
                    self.locked_session(saver, frame)
            if saver == self.boot.job_control:
                with self.step(f"{saver}: locked from a shell with job control, the suspend "
                               "character is only a key"):
                    self.job_control(saver)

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

    def launch(self, saver, stdin, environment=""):
        """Starts the locker on tty1 in the background; returns its pid and
        the agent position from which its exit status will appear."""
        since = self.guest.agent.position
        self.guest.run(f"{environment} vmprobe run /bin/hushtty {saver} 3>&1 <{stdin} >/dev/ttyS0 2>/dev/tty1 &")
        match = self.guest.agent.wait_for(rb"@@PID (\d+)\n", 10, since)
        check(match, "the locker did not start")
        return int(match.group(1)), since

    def wait_exit(self, since, timeout=30):
        match = self.guest.agent.wait_for(rb"@@EXIT ([^\n]+)\n", timeout, since)
        check(match, f"the locker did not end within {timeout} s")
        return match.group(1).decode()

    def console_expect(self, text, since, timeout=30):
        match = self.guest.console.wait_for(re.escape(text.encode()), timeout, since)
        check(match, f"the locker never printed {text!r} on the serial console")
        return match.end()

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
        """The text console's picture, to recognise it after each unlock."""
        self.guest.run("vmprobe text")
        time.sleep(1)
        picture = self.dump("text-console")
        difference = image.compare(picture, self.bars_picture())
        check(difference.pixels > self.width * self.height // 2,
              f"text mode did not redraw the console over the test picture: {difference}")
        return picture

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
        pid, since = self.launch(saver, "/dev/null", f"HUSHTTY_HZ=0 HUSHTTY_FREEZE={frames}")
        self.wait_guest(f"grep -q '^[0-9]* ([^)]*) T' /proc/{pid}/stat",
                        f"the locker never stopped at frame {frames}", timeout=60,
                        diagnose=f"cat /proc/{pid}/stat /proc/{pid}/wchan; ls -l /proc/{pid}/fd")
        check(self.kd_mode() == "graphics", "tty1 is not in graphics mode while the saver is shown")
        self.check_switching(locked=True)
        self.wait_for_picture(f"{saver}-frame{frames}", frame.picture)
        print(f"[{self.boot.name}] {saver}: screen dump equals headless frame {frames}, "
              f"{self.width}x{self.height} {self.fmt.name}, pixel for pixel")
        self.guest.run(f"kill -CONT {pid}")
        status = self.wait_exit(since)
        check(status == "0", f"the frozen locker ended with {status}, 0 wanted")
        self.check_text_console("the frozen run")

    def locked_session(self, saver, frame):
        at = self.guest.console.position
        _, since = self.launch(saver, "/dev/ttyS0")
        # Key set-up: a mismatch asks again, then the key is given twice.
        at = self.key_setup(self.console_expect("Key: ", at))
        self.wait_kd_mode("graphics")
        self.check_switching(locked=True)
        time.sleep(1)
        first = self.dump(f"{saver}-locked")
        self.check_saver_screen(first, saver, frame)
        time.sleep(1)
        second = self.dump(f"{saver}-locked-later")
        self.check_saver_screen(second, saver, frame)
        check(first.planes != second.planes, "the saver does not move: two screen dumps a second apart are equal")

        # A wrong key: the saver comes back in its own mode and palette.
        at = self.unlock_attempt("wrong key", at)
        self.wait_kd_mode("graphics")
        time.sleep(1)
        self.check_saver_screen(self.dump(f"{saver}-after-wrong-key"), saver, frame)
        self.check_switching(locked=True)

        self.unlock_attempt(KEY, at)
        status = self.wait_exit(since)
        check(status == "0", f"the locker ended with {status} after the right key, 0 wanted")
        self.check_text_console("the unlock", report=FAILED_ONCE)

    def job_control(self, saver):
        """An interactive shell whose controlling terminal is the serial
        console starts the locker as a foreground job; the suspend character
        typed there must neither stop it nor give the shell the keyboard."""
        at = self.guest.console.position
        shell = int(self.guest.run(f"PS1='{SHELL_PROMPT}' setsid -c sh -i </dev/ttyS0 >/dev/ttyS0 2>&1 & "
                                   "echo $!").split()[-1])
        at = self.console_expect(SHELL_PROMPT, at)
        since = self.guest.agent.position
        self.guest.type_keys(f"vmprobe run /bin/hushtty {saver} 3>/dev/ttyS1 2>/dev/tty1\n")
        match = self.guest.agent.wait_for(rb"@@PID (\d+)\n", 30, since)
        check(match, "the shell did not start the locker")
        pid = int(match.group(1))
        at = self.console_expect("Key: ", at)
        self.guest.type_keys(KEY + "\n")
        at = self.console_expect("Again: ", at)
        self.guest.type_keys(KEY + "\n")
        self.wait_kd_mode("graphics")
        self.check_switching(locked=True)
        adjustment = self.guest.run(f"cat /proc/{pid}/oom_score_adj").strip()
        check(adjustment == "-1000", f"the locker's oom_score_adj is {adjustment}, -1000 wanted")

        # The locker is a job of its own in the terminal's foreground, where
        # the suspend character would stop it if it raised a signal.
        fields = self.guest.run(f"cut -d')' -f2 /proc/{pid}/stat").split()
        group, foreground = int(fields[2]), int(fields[5])
        check(group != shell and foreground == group,
              f"the locker is no foreground job of the shell (group {group}, foreground {foreground})")

        self.guest.type_keys(SUSPEND)
        at = self.console_expect(PROMPT, at)
        process_state = self.guest.run(f"cut -d')' -f2 /proc/{pid}/stat").split()[0]
        check(process_state not in ("T", "t"), f"the locker is stopped (state {process_state})")
        check("Stopped" not in self.guest.console.text(since=at), "the shell reports a stopped job")
        check(self.kd_mode() == "text", "tty1 is not in text mode at the unlock prompt")
        self.guest.type_keys(KEY + "\n")
        status = self.wait_exit(since)
        check(status == "0", f"the locker ended with {status} after the right key, 0 wanted")
        self.check_text_console("the unlock")

        self.guest.type_keys("exit\n")
        self.wait_guest(f"! grep -qv ') Z' /proc/{shell}/stat 2>/dev/null",
                        "the shell on the serial console did not end")

    def check_text_console(self, after, timeout=10, report=None):
        """Text mode is back: the console shows its text as before the locker
        (but for the blinking cursor, one character cell), and switching works.
        A `report` the locker wrote on the console after the unlock is the one
        new text line; the picture with it is what later checks expect."""
        check(self.kd_mode() == "text", f"tty1 left in graphics mode after {after}")
        if report:
            check(self.guest.run(f"grep -c '{report}' /dev/vcs1 || true").strip() == "1",
                  f"the console does not say {report!r} after {after}")
        deadline = time.monotonic() + timeout
        while True:
            shown = self.dump("text-again")
            difference = image.compare(shown, self.text_screen)
            if difference.pixels <= CURSOR_CELL:
                break
            if report and self.one_new_line(shown):
                self.text_screen = shown
                break
            check(time.monotonic() < deadline,
                  f"the text console is not shown again after {after}: {difference}")
            time.sleep(0.3)
        self.check_switching(locked=False)

    def one_new_line(self, shown):
        """The picture differs from the text screen only by one line of text
        (and the cursor, which moved on to the line below it)."""
        lines = image.differing_lines(shown, self.text_screen)
        return bool(lines) and max(lines) - min(lines) < 2 * CHARACTER_HEIGHT

    def key_setup(self, at):
        self.guest.type_keys("first\n")
        at = self.console_expect("Again: ", at)
        self.guest.type_keys("second\n")
        at = self.console_expect("Key: ", at)
        self.guest.type_keys(KEY + "\n")
        at = self.console_expect("Again: ", at)
        self.guest.type_keys(KEY + "\n")
        return at

    def unlock_attempt(self, entry, at):
        self.guest.type_keys("x")
        at = self.console_expect(PROMPT, at)
        check(self.kd_mode() == "text", "tty1 is not in text mode at the unlock prompt")
        self.guest.type_keys(entry + "\n")
        return at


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
