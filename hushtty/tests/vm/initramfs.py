"""The guest's root file system: a newc cpio archive written directly.

Writing the archive here, instead of staging a folder for cpio, lets it hold
device nodes and root-owned files without touching the host's file system.
"""

import re
import stat
import subprocess
from pathlib import Path


class Archive:
    def __init__(self):
        self._entries = {}  # path -> (mode, data, rdev)

    def _parents(self, path):
        parts = Path(path).parts
        for i in range(1, len(parts)):
            self._entries.setdefault("/".join(parts[:i]), (stat.S_IFDIR | 0o755, b"", (0, 0)))

    def directory(self, path, mode=0o755):
        self._parents(path + "/x")
        self._entries[path.lstrip("/")] = (stat.S_IFDIR | mode, b"", (0, 0))

    def file(self, path, data, mode=0o644):
        path = path.lstrip("/")
        self._parents(path)
        if isinstance(data, str):
            data = data.encode()
        self._entries[path] = (stat.S_IFREG | mode, data, (0, 0))

    def copy(self, source, path=None, mode=None):
        """mode may carry the set-user-ID bit: every file belongs to root."""
        source = Path(source)
        self.file(path or str(source), source.read_bytes(), mode or (source.stat().st_mode & 0o777))

    def char_device(self, path, major, minor):
        path = path.lstrip("/")
        self._parents(path)
        self._entries[path] = (stat.S_IFCHR | 0o600, b"", (major, minor))

    def program_with_libraries(self, source, path, mode=0o755):
        """A dynamic program and every library the loader would map for it."""
        self.copy(source, path, mode)
        for library in shared_libraries(source):
            self.copy(library, str(library), 0o755)

    def write(self, out_path):
        with open(out_path, "wb") as out:
            for ino, (name, (mode, data, rdev)) in enumerate(sorted(self._entries.items()), start=1):
                _write_entry(out, ino, name, mode, data, rdev)
            _write_entry(out, 0, "TRAILER!!!", 0, b"", (0, 0))


def _pad(out):
    out.write(b"\0" * (-out.tell() % 4))


def _write_entry(out, ino, name, mode, data, rdev):
    encoded = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0]
    out.write(b"070701" + b"".join(b"%08X" % f for f in fields))
    out.write(encoded)
    _pad(out)
    out.write(data)
    _pad(out)


def shared_libraries(program):
    """Absolute paths of the shared objects `ldd` lists, the loader included."""
    result = subprocess.run(["ldd", str(program)], capture_output=True, text=True)
    if "not a dynamic executable" in result.stdout + result.stderr:
        return []
    if result.returncode != 0:
        raise RuntimeError(f"ldd {program}: {result.stderr.strip()}")
    libraries = []
    for line in result.stdout.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            libraries.append(Path(match.group(1)))
    return libraries
