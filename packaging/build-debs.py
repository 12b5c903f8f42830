#!/usr/bin/env python3
"""Builds the Debian packages of a built tree.

    build-debs.py BUILD_DIR OUT_DIR VERSION

Installs BUILD_DIR with prefix /usr into a staging root, hands every staged
file to a package by the table in ./paths, and writes OUT_DIR/<package>_<version>_<arch>.deb
for each package that has a folder under ./debian. Must run as root: the
staged set-user-ID bit and the ownership in the packages are root's.
"""
import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEBIAN = HERE / "debian"
NOT_SHIPPED = "-"
MAINTAINER_SCRIPTS = ("preinst", "postinst", "prerm", "postrm")


def fail(message):
    print(f"build-debs: {message}", file=sys.stderr)
    sys.exit(1)


def run(cmd, **kwargs):
    result = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail(f"{' '.join(map(str, cmd))} failed with status {result.returncode}:\n"
             f"{result.stdout}{result.stderr}")
    return result.stdout


def read_fields(path):
    """The fields of a one-paragraph control file, in order; continuation lines kept."""
    fields = {}
    name = None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
        else:
            fail(f"{path}:{number}: not a control field: {line!r}")
    return fields


def read_table(path):
    rows = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if len(words) not in (2, 3):
            fail(f"{path}:{number}: want 'staged-path package [installed-path]'")
        pattern, package = words[:2]
        target = words[2] if len(words) == 3 else None
        if target and any(c in pattern for c in "*?["):
            fail(f"{path}:{number}: a pattern cannot be moved to one path")
        if package != NOT_SHIPPED and not (DEBIAN / package / "control").is_file():
            fail(f"{path}:{number}: package {package} has no {DEBIAN / package / 'control'}")
        rows.append((pattern, package, target, number))
    return rows


def changelog_version():
    first = (DEBIAN / "changelog").read_text().splitlines()[0]
    return first.split("(", 1)[1].split(")", 1)[0]


def stage(build_dir, root):
    env = dict(os.environ, DESTDIR=str(root))
    run(["cmake", "--install", str(build_dir), "--prefix", "/usr"], env=env)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def assign(staged, rows):
    """package -> [(staged path, installed path)]; fails on a file no line claims
    and on a line that claims no file."""
    packages, unclaimed, used = {}, [], set()
    for path in staged:
        for pattern, package, target, number in rows:
            if fnmatch.fnmatchcase(path, pattern):
                used.add(number)
                if package != NOT_SHIPPED:
                    packages.setdefault(package, []).append((path, target or path))
                break
        else:
            unclaimed.append(path)
    if unclaimed:
        fail("installed files that no package claims (add them to "
             f"{HERE / 'paths'}):\n  " + "\n  ".join(unclaimed))
    # A line that matches nothing is only reported: the install test checks the
    # files each package must have.
    for pattern, _, _, number in rows:
        if number not in used:
            print(f"build-debs: {HERE / 'paths'}:{number}: no installed file matches {pattern}",
                  file=sys.stderr)
    missing = sorted(p.name for p in DEBIAN.iterdir() if p.is_dir() and p.name not in packages)
    if missing:
        fail(f"packages that get no file: {', '.join(missing)}")
    return packages


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def is_archive(path):
    with open(path, "rb") as f:
        return f.read(8) == b"!<arch>\n"


def install_file(source, dest):
    """Copies one staged file into a package root with Debian's modes, stripped
    and, for a manual page, compressed; returns its path in the package."""
    dest.parent.mkdir(parents=True, exist_ok=True)
    if source.is_symlink():
        os.symlink(os.readlink(source), dest)
        return dest
    shutil.copyfile(source, dest)
    staged_mode = source.stat().st_mode
    if staged_mode & 0o4000:
        mode = 0o4755
    elif staged_mode & 0o111:
        mode = 0o755
    else:
        mode = 0o644
    if is_elf(dest):
        run(["strip", "--remove-section=.comment", "--remove-section=.note",
             "--strip-unneeded", str(dest)])
    elif is_archive(dest):
        run(["strip", "--strip-debug", "--remove-section=.comment", "--remove-section=.note",
             "--enable-deterministic-archives", str(dest)])
    if "/usr/share/man/" in dest.as_posix():
        run(["gzip", "-9n", str(dest)])
        dest = dest.with_name(dest.name + ".gz")
    os.chmod(dest, mode)
    return dest


def shlib_depends(root, elves, work):
    """The shared-library dependencies of a package's programs."""
    if not elves:
        return ""
    # dpkg-shlibdeps reads the package's source control file from debian/.
    (work / "debian").mkdir(parents=True, exist_ok=True)
    (work / "debian" / "control").write_text(
        "Source: smallutils\n\nPackage: shlibdeps\nArchitecture: any\n")
    out = run(["dpkg-shlibdeps", "-O", *[f"-e{e}" for e in elves]], cwd=work)
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1]
    return ""


def installed_size(root):
    """In KiB, counted as dpkg-gencontrol does: each file rounded up, one per folder."""
    total = 0
    for path in root.rglob("*"):
        if path.parts[len(root.parts)] == "DEBIAN":
            continue
        total += 1 if path.is_dir() or path.is_symlink() else (path.stat().st_size + 1023) // 1024
    return total


def build_package(name, files, stage_root, work, out_dir, version, arch):
    root = work / name
    installed = [install_file(stage_root / s, root / t) for s, t in files]

    doc = root / "usr/share/doc" / name
    doc.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(DEBIAN / "copyright", doc / "copyright")
    shutil.copyfile(DEBIAN / "changelog", doc / "changelog")
    run(["gzip", "-9n", str(doc / "changelog")])
    overrides = DEBIAN / name / "lintian-overrides"
    if overrides.is_file():
        (root / "usr/share/lintian/overrides").mkdir(parents=True, exist_ok=True)
        shutil.copyfile(overrides, root / "usr/share/lintian/overrides" / name)

    control_dir = root / "DEBIAN"
    control_dir.mkdir()
    conffiles = sorted("/" + str(p.relative_to(root)) for p in installed
                       if p.relative_to(root).parts[0] == "etc")
    if conffiles:
        (control_dir / "conffiles").write_text("".join(c + "\n" for c in conffiles))
    for script in MAINTAINER_SCRIPTS:
        if (DEBIAN / name / script).is_file():
            shutil.copyfile(DEBIAN / name / script, control_dir / script)
            os.chmod(control_dir / script, 0o755)

    sums = run(["md5sum", *sorted(str(p.relative_to(root)) for p in root.rglob("*")
                                  if p.is_file() and not p.is_symlink()
                                  and p.parts[len(root.parts)] != "DEBIAN")],
               cwd=root)
    (control_dir / "md5sums").write_text(sums)

    template = read_fields(DEBIAN / name / "control")
    common = read_fields(DEBIAN / "common")
    elves = [str(p) for p in installed if not p.is_symlink() and is_elf(p)]
    depends = ", ".join(d for d in (shlib_depends(root, elves, work / f"{name}.shlibs"),
                                    template.get("Depends", "")) if d)
    fields = {
        "Package": name,
        "Source": common["Source"],
        "Version": version,
        "Architecture": arch,
        "Maintainer": common["Maintainer"],
        "Installed-Size": str(installed_size(root)),
        "Depends": depends,
        "Section": template["Section"],
        "Priority": common["Priority"],
        "Description": template["Description"],
    }
    (control_dir / "control").write_text(
        "".join(f"{k}: {v}\n" for k, v in fields.items() if v))
    deb = out_dir / f"{name}_{version}_{arch}.deb"
    run(["dpkg-deb", "--root-owner-group", "--build", str(root), str(deb)])
    return deb


def main():
    if len(sys.argv) != 4:
        fail("usage: build-debs.py BUILD_DIR OUT_DIR VERSION")
    build_dir, out_dir, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    if os.geteuid() != 0:
        fail("run as root: the packages keep a set-user-ID program owned by root")
    if changelog_version() != version:
        fail(f"{DEBIAN / 'changelog'} ends at {changelog_version()}, the project is at "
             f"{version}: add an entry for {version}")
    rows = read_table(HERE / "paths")
    arch = run(["dpkg", "--print-architecture"]).strip()
    out_dir.mkdir(parents=True, exist_ok=True)
    for old in out_dir.glob("*.deb"):
        old.unlink()
    # Folders and the files written here get Debian's modes (0755, 0644);
    # install_file sets those of the installed files itself.
    os.umask(0o022)
    with tempfile.TemporaryDirectory(prefix="build-debs.") as tmp:
        tmp = Path(tmp)
        stage_root, work = tmp / "stage", tmp / "work"
        work.mkdir()
        packages = assign(stage(build_dir, stage_root), rows)
        for name in sorted(packages):
            deb = build_package(name, packages[name], stage_root, work, out_dir, version, arch)
            print(f"{deb.name}: {deb.stat().st_size} bytes")


if __name__ == "__main__":
    main()
