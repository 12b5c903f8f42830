#!/usr/bin/env bash
# Two builds of one tree give byte-identical packages: those of the normal
# pass (the package target: umask of the caller, TZ=UTC, C.UTF-8) against a
# second build made later in another folder, under umask 077 (so its copy of
# the sources has other modes too), in another time zone and another locale.
# A difference is shown by diffoscope when it is installed, else by cmp.
#
#   reproducible.sh [PACKAGE_DIR]    (default: $SMALLUTILS_BUILD/packages)
set -euo pipefail
fail() { echo "reproducible: $*" >&2; exit 1; }
: "${SMALLUTILS_BUILD:?SMALLUTILS_BUILD needed}"
first=$(realpath "${1:-$SMALLUTILS_BUILD/packages}")
compgen -G "$first/*.deb" >/dev/null || fail "no packages in $first: build them with the package target first"
second=$SMALLUTILS_BUILD/packages-again/built/a/second/time
here=$(dirname "$(realpath "$0")")

echo "--- the second build, in $second"
(
  umask 077
  exec env -u LANG -u LANGUAGE LC_ALL=C TZ=Pacific/Kiritimati \
    "$here/../build-packages.sh" --nocheck "$second"
) || fail "the second build failed"

names() { (cd "$1" && ls -- *.deb); }
[ "$(names "$first")" = "$(names "$second")" ] ||
  fail "the builds made different packages:
$(diff <(names "$first") <(names "$second") || true)"

differ=()
for deb in $(names "$first"); do
  cmp -s "$first/$deb" "$second/$deb" || differ+=("$deb")
done
if [ ${#differ[@]} -gt 0 ]; then
  for deb in "${differ[@]}"; do
    echo "=== $deb differs"
    if command -v diffoscope >/dev/null; then
      diffoscope --text "$second/$deb.diffoscope.txt" "$first/$deb" "$second/$deb" >/dev/null || true
      head -n 60 "$second/$deb.diffoscope.txt"
      echo "(whole comparison: $second/$deb.diffoscope.txt)"
    else
      cmp "$first/$deb" "$second/$deb" || true
      echo "(diffoscope is not installed; it shows what differs inside)"
    fi
  done
  fail "${#differ[@]} of $(names "$first" | wc -l) packages differ between the two builds: ${differ[*]}"
fi
echo "reproducible: all $(names "$first" | wc -l) packages are byte-identical in both builds"
