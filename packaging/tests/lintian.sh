#!/usr/bin/env bash
# Lintian on every built package: an error or a warning that no override in
# packaging/debian/<package>/lintian-overrides explains fails the test.
set -euo pipefail
debs=${1:-${SMALLUTILS_BUILD:?SMALLUTILS_BUILD or a package folder needed}/packages}
compgen -G "$debs/*.deb" >/dev/null || { echo "lintian.sh: no packages in $debs: build them with the package target first" >&2; exit 1; }
lintian --fail-on error,warning --display-info "$debs"/*.deb
echo "lintian.sh: no errors or warnings in $(ls "$debs"/*.deb | wc -l) packages"
