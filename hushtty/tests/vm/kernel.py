"""Debian's own kernel for the test guest, fetched once into a cache folder.

The image package is only downloaded and unpacked (never installed): what the
guest needs, the compressed kernel and the few display modules, is kept in the
cache; the package and the unpacked tree are thrown away again. A newer kernel
offered by apt replaces the cached one.
"""

import lzma
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

# The modules for QEMU's standard VGA through DRM; the rest come in as their
# dependencies.
DISPLAY_MODULES = ["bochs"]


class KernelError(Exception):
    pass


@dataclass
class Kernel:
    image: Path
    modules: list  # paths of uncompressed .ko files, in loading order


def _run(argv, cwd=None):
    result = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise KernelError(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def offered_image_package():
    """The versioned image package that the amd64 meta-package points at."""
    out = _run(["apt-cache", "depends", "linux-image-amd64"])
    match = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*-amd64)\b", out)
    if not match:
        raise KernelError("apt-cache names no linux-image-*-amd64 for linux-image-amd64")
    return match.group(1)


def _download(package, into):
    """The unsigned build of the image; the signed one carries the same files."""
    for name in (package + "-unsigned", package):
        result = subprocess.run(["apt-get", "download", name], cwd=into, capture_output=True, text=True)
        debs = sorted(into.glob(name + "_*.deb"))
        if result.returncode == 0 and debs:
            return debs[-1]
    raise KernelError(f"apt-get download {package}-unsigned (or {package}) failed: {result.stderr.strip()}")


def _module_dependencies(ko_bytes):
    match = re.search(rb"depends=([^\0]*)\0", ko_bytes)
    if not match or not match.group(1):
        return []
    return match.group(1).decode().split(",")


def _decompress(path):
    data = path.read_bytes()
    if path.name.endswith(".ko.xz"):
        return lzma.decompress(data)
    if path.name.endswith(".ko.zst"):
        return subprocess.run(["zstd", "-dc", str(path)], capture_output=True, check=True).stdout
    return data


def _collect_modules(tree, wanted, out_dir):
    """Copies `wanted` and their dependencies, uncompressed, in loading order."""
    found = {}
    for path in tree.glob("lib/modules/*/kernel/**/*.ko*"):
        found[re.sub(r"\.ko(\.xz|\.zst)?$", "", path.name).replace("-", "_")] = path
    order = []

    def visit(name):
        key = name.replace("-", "_")
        if key in order:
            return
        if key not in found:
            raise KernelError(f"module {name} is not in the kernel package")
        data = _decompress(found[key])
        for dep in _module_dependencies(data):
            visit(dep)
        (out_dir / (key + ".ko")).write_bytes(data)
        order.append(key)

    for name in wanted:
        visit(name)
    return order


def fetch(cache_dir):
    """Returns the cached kernel, fetching and unpacking it on first use."""
    cache_dir = Path(cache_dir)
    cache_dir.mkdir(parents=True, exist_ok=True)
    try:
        package = offered_image_package()
    except KernelError:
        package = None  # no package lists: a kernel fetched earlier still serves
    kept = sorted(cache_dir.glob("linux-image-*-amd64")) if package is None else [cache_dir / package]
    if not kept:
        raise KernelError("apt-cache has no package lists (run apt-get update) and no kernel is cached")
    kernel_dir = kept[-1]
    if not (kernel_dir / "order").exists():
        _unpack(package, cache_dir, kernel_dir)
    order = (kernel_dir / "order").read_text().split()
    return Kernel(kernel_dir / "vmlinuz", [kernel_dir / (m + ".ko") for m in order])


def _unpack(package, cache_dir, kernel_dir):
    debs = sorted(cache_dir.glob(package + "*_amd64.deb"))
    deb = debs[-1] if debs else _download(package, cache_dir)
    staging = Path(tempfile.mkdtemp(prefix="kernel-", dir=cache_dir))
    try:
        _run(["dpkg-deb", "-x", str(deb), str(staging)])
        images = sorted(staging.glob("boot/vmlinuz-*"))
        if not images:
            raise KernelError(f"{deb.name} holds no boot/vmlinuz-*")
        partial = Path(str(kernel_dir) + ".partial")
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir()
        shutil.copy(images[0], partial / "vmlinuz")
        order = _collect_modules(staging, DISPLAY_MODULES, partial)
        (partial / "order").write_text("\n".join(order) + "\n")
        shutil.rmtree(kernel_dir, ignore_errors=True)
        os.rename(partial, kernel_dir)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    # What the guest needs is kept; the package and older kernels are not.
    for old in cache_dir.glob("linux-image-*"):
        if old != kernel_dir:
            shutil.rmtree(old) if old.is_dir() else old.unlink()
