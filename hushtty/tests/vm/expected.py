"""What the guest's screen must show, computed on the host.

The locker's headless back end runs the same saver for the same number of
frames and writes the shown page scaled with the console back end's own code,
in the guest framebuffer's size and pixel format; it also writes the page with
its palette, from which the colours a live screen may hold follow.
"""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import image

SAVER_SIZES = {"stars": (320, 240), "morph": (320, 240), "fire": (320, 200), "fudge": (320, 200)}


@dataclass
class Frame:
    picture: image.Picture  # the scaled frame in the framebuffer's precision
    palette: list  # 256 (red, green, blue) of 6 bits


def headless_frame(hushtty, saver, frames, width, height, fmt, out_dir):
    out_dir = Path(out_dir)
    raw = out_dir / f"expected-{saver}-{frames}.raw"
    page = out_dir / f"expected-{saver}-{frames}.page"
    env = dict(os.environ,
               HUSHTTY_BACKEND="headless", HUSHTTY_HZ="0", HUSHTTY_FRAMES=str(frames),
               HUSHTTY_SCALED=f"{width}x{height}:{fmt.name}", HUSHTTY_SCALED_RAW=str(raw),
               HUSHTTY_PAGE=str(page), HUSHTTY_NO_CONSOLE_CHECK="1")
    result = subprocess.run([str(hushtty), saver], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    if result.returncode != 0 or not raw.exists() or not page.exists():
        raise RuntimeError(f"headless {saver} run for {frames} frames ended with {result.returncode}: "
                           + result.stderr.decode(errors="replace").strip())
    picture = image.from_framebuffer(raw.read_bytes(), width, height, fmt)
    image.write_ppm(out_dir / f"expected-{saver}-{frames}.ppm", picture)
    data = page.read_bytes()
    pal = data[-768:]
    palette = [tuple(pal[i:i + 3]) for i in range(0, 768, 3)]
    return Frame(picture, palette)


def field_value(component, length):
    """A 6-bit component in a field of `length` bits, widened by repeating."""
    component &= 63
    if length <= 6:
        return component >> (6 - length)
    wide, filled = 0, 0
    while filled < length:
        take = min(6, length - filled)
        wide = (wide << take) | (component >> (6 - take))
        filled += take
    return wide


def palette_colours(palette, fmt):
    """The pixel values the palette can give, in the framebuffer's precision."""
    lengths = (fmt.red[1], fmt.green[1], fmt.blue[1])
    return {tuple(field_value(c, n) for c, n in zip(entry, lengths)) for entry in palette}


def placement(saver, width, height):
    """Where the scaled page lands on the screen: aspect kept, centred."""
    src_w, src_h = SAVER_SIZES[saver]
    if width * src_h <= height * src_w:
        w, h = width, width * src_h // src_w
    else:
        w, h = height * src_w // src_h, height
    return ((width - w) // 2, (height - h) // 2, w, h)
