"""Screen pictures: QEMU's PPM dumps and raw framebuffer contents, compared
in the framebuffer's own precision.

A 16-bit 565 framebuffer keeps 5, 6 and 5 bits of red, green and blue; QEMU
widens them to 8 bits for the dump. Both sides are therefore reduced to the
framebuffer's bits per channel before they are compared, pixel for pixel.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class PixelFormat:
    """Channel (offset, length) pairs of a little-endian packed pixel."""
    bytes_per_pixel: int
    red: tuple
    green: tuple
    blue: tuple

    @property
    def name(self):
        """The format as the locker's scaled output takes it: BPP:RO/RL,GO/GL,BO/BL."""
        fields = ",".join(f"{o}/{n}" for o, n in (self.red, self.green, self.blue))
        return f"{self.bytes_per_pixel * 8}:{fields}"

    @property
    def bits(self):
        return (self.red[1], self.green[1], self.blue[1])


@dataclass
class Picture:
    """Three channel planes, each one byte a pixel, at `bits` per channel."""
    width: int
    height: int
    planes: tuple  # (red, green, blue) bytes
    bits: tuple  # bits per channel


def read_ppm(path):
    data = open(path, "rb").read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[pos + 1:pos + 1 + width * height * 3]
    if len(rgb) != width * height * 3:
        raise ValueError(f"{path}: truncated")
    return Picture(width, height, (rgb[0::3], rgb[1::3], rgb[2::3]), (8, 8, 8))


def write_ppm(path, picture):
    """Writes a picture widened to 8 bits a channel, for people to look at."""
    planes = [plane.translate(_widen_table(bits)) for plane, bits in zip(picture.planes, picture.bits)]
    rgb = bytearray(picture.width * picture.height * 3)
    for i, plane in enumerate(planes):
        rgb[i::3] = plane
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (picture.width, picture.height))
        out.write(rgb)


def _widen_table(bits):
    return bytes(min(255, (v << (8 - bits)) | (v >> max(0, 2 * bits - 8))) for v in range(256))


def _shift_table(shift, mask):
    return bytes((v >> shift) & mask for v in range(256))


def _channel_plane(byte_planes, offset, length):
    """One channel of packed little-endian pixels given as per-byte planes."""
    total = 0
    for index, plane in enumerate(byte_planes):
        low = index * 8
        if low + 8 <= offset or low >= offset + length:
            continue
        shift = offset - low
        mask = (1 << length) - 1
        if shift >= 0:
            part = plane.translate(_shift_table(shift, mask))
        else:
            part = plane.translate(bytes(((v << -shift) & mask) for v in range(256)))
        total |= int.from_bytes(part, "big")
    return total.to_bytes(len(byte_planes[0]), "big")


def from_framebuffer(raw, width, height, fmt, line_length=None):
    """The visible picture of a raw framebuffer in its own precision."""
    line_length = line_length or width * fmt.bytes_per_pixel
    needed = width * fmt.bytes_per_pixel
    if len(raw) < line_length * height:
        raise ValueError(f"framebuffer dump has {len(raw)} bytes, {line_length * height} needed")
    if line_length != needed:
        raw = b"".join(raw[y * line_length:y * line_length + needed] for y in range(height))
    raw = raw[:needed * height]
    n = fmt.bytes_per_pixel
    byte_planes = [raw[i::n] for i in range(n)]
    channels = (fmt.red, fmt.green, fmt.blue)
    planes = tuple(_channel_plane(byte_planes, off, length) for off, length in channels)
    return Picture(width, height, planes, tuple(length for _, length in channels))


def reduced(picture, bits):
    """The picture with each channel cut to the given number of bits."""
    planes = tuple(plane.translate(_shift_table(have - want, 0xFF)) if have > want else plane
                   for plane, have, want in zip(picture.planes, picture.bits, bits))
    return Picture(picture.width, picture.height, planes, tuple(bits))


@dataclass
class Difference:
    pixels: int
    first: tuple  # (x, y, shown, expected) or None

    def __str__(self):
        if self.pixels == 0:
            return "identical"
        x, y, shown, expected = self.first
        return f"{self.pixels} pixels differ, first at ({x}, {y}): shown {shown}, expected {expected}"


def compare(shown, expected):
    """Pixel-for-pixel comparison in the expected picture's precision."""
    if (shown.width, shown.height) != (expected.width, expected.height):
        return Difference(shown.width * shown.height,
                          (0, 0, f"size {shown.width}x{shown.height}", f"size {expected.width}x{expected.height}"))
    shown = reduced(shown, expected.bits)
    if shown.planes == expected.planes:
        return Difference(0, None)
    count, first = 0, None
    for i, pixels in enumerate(zip(*shown.planes, *expected.planes)):
        if pixels[:3] != pixels[3:]:
            count += 1
            if first is None:
                first = (i % shown.width, i // shown.width, pixels[:3], pixels[3:])
    return Difference(count, first)


def colours(picture):
    """The set of distinct pixel values (as channel tuples)."""
    return set(zip(*picture.planes))
