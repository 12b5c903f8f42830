#!/usr/bin/env bash
# Lintian, pedantic, on the built packages (through their .changes): an error
# or a warning fails the test, and so does any tag about hardening, the info
# tags included. Overrides, each with its reason above it, are in
# debian/<package>.lintian-overrides.
#
#   lintian.sh [PACKAGE_DIR]    (default: $SMALLUTILS_BUILD/packages)
set -euo pipefail
debs=${1:-${SMALLUTILS_BUILD:?SMALLUTILS_BUILD or a package folder needed}/packages}
changes=$(compgen -G "$debs/*.changes" | head -n 1) ||
  { echo "lintian.sh: no .changes in $debs: build the packages with the package target first" >&2; exit 1; }
status=0
tags=$(lintian --pedantic --display-info --fail-on none "$changes" 2>&1) || status=$?
[ -z "$tags" ] || echo "$tags"
[ "$status" = 0 ] || { echo "lintian.sh: lintian itself failed (status $status)" >&2; exit 1; }
bad=$(grep -E '^[EW]: |^[A-Z]: [^ ]+: hardening-' <<<"$tags" || true)
if [ -n "$bad" ]; then
  echo "lintian.sh: errors, warnings or hardening tags:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "lintian.sh: no errors, warnings or hardening tags in $(ls "$debs"/*.deb | wc -l) packages"
