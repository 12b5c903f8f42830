#!/usr/bin/env bash
# Builds the Debian packages of this tree with dpkg-buildpackage, in a copy of
# the tree under OUT_DIR, so that neither the tree nor the folder above it
# gets the build's files:
#
#   build-packages.sh [--nocheck] OUT_DIR
#
# The copy is OUT_DIR/src/smallutils-<version>: the files git tracks and the
# new ones it does not ignore, as they are in the working tree. The packages
# (with their -dbgsym packages), the .buildinfo and the .changes end up
# in OUT_DIR, the build's log in OUT_DIR/build.log. --nocheck builds without
# the tests (build profile and DEB_BUILD_OPTIONS nocheck), for a caller that
# runs them itself. An unchanged tree is not built again.
#
# The build runs with the caller's umask, time zone and locale: the
# reproducibility check calls it twice with different ones.
set -euo pipefail

fail() { echo "build-packages: $*" >&2; exit 1; }

nocheck=0
if [ "${1:-}" = --nocheck ]; then nocheck=1; shift; fi
[ $# = 1 ] || fail "usage: build-packages.sh [--nocheck] OUT_DIR"
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(smallutils VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ "$version" = "$project_version" ] ||
  fail "debian/changelog ends at $version, the project is at $project_version: add an entry for $project_version"

# The tree as one archive: what is copied, and what says whether it changed.
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree_files() {
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # A file deleted but not yet committed is left out.
    git -C "$top" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do
        if [ -e "$top/$f" ] || [ -L "$top/$f" ]; then printf '%s\0' "$f"; fi
      done
  else
    (cd "$top" && find . -mindepth 1 \( -path ./.git -o -path './build*' -o -path ./stage \
      -o -path ./showcase-out \) -prune -o \! -type d -printf '%P\0')
  fi
}
tree_files >"$work/files"
tar -C "$top" --null -T "$work/files" --sort=name --mtime=@0 --owner=0 --group=0 \
  --numeric-owner -cf "$work/tree.tar"
stamp="$(sha256sum <"$work/tree.tar" | cut -d' ' -f1) nocheck=$nocheck"
if [ -f "$out/.built-from" ] && [ "$(cat "$out/.built-from")" = "$stamp" ] &&
   compgen -G "$out/*.deb" >/dev/null; then
  echo "build-packages: the packages in $out are up to date"
  exit 0
fi

rm -f "$out/.built-from" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
rm -rf "$out/src"
src=$out/src/smallutils-$version
mkdir -p "$src"
# Extracted with this process's umask, so a build under another umask sees
# other modes on the sources too, and with the time of extraction, which the
# packages clamp to the changelog's date, so the tree's own file times do not
# reach them.
tar -C "$src" --no-same-permissions --no-same-owner --touch -xf "$work/tree.tar"

# Called from the package target, the build would inherit the calling make's
# settings (its silent flag hides the compile commands the hardening check
# reads from the log, its job server is not this build's).
unset MAKEFLAGS MFLAGS MAKELEVEL MAKE_TERMOUT MAKE_TERMERR
options=(-us -uc -b -j"$(nproc)")
if [ "$nocheck" = 1 ]; then
  options+=(-Pnocheck)
  export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
fi
echo "build-packages: dpkg-buildpackage ${options[*]} in $src (log: $out/build.log)"
if ! (cd "$src" && dpkg-buildpackage "${options[@]}") >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed in $src (whole log: $out/build.log)"
fi
mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out/"
rm -rf "$out/src"
echo "$stamp" >"$out/.built-from"
for f in "$out"/*.deb; do
  printf '  %-48s %6s KiB\n' "$(basename "$f")" "$(( ($(stat -c %s "$f") + 1023) / 1024 ))"
done
