#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and show
# itself: the Build-Depends of debian/control (the one list; test-only
# packages are marked <!nocheck> there and installed too), plus the tools of
# the package checks, which no build needs. Safe to run again: apt is called
# only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# The package checks' own tools: dpkg-checkbuilddeps, lintian, autopkgtest,
# hardening-check (devscripts).
checks=(dpkg-dev lintian autopkgtest devscripts)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get needs it)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt_options=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)

# The package lists are refreshed when they are more than a day old: the
# virtual-machine test downloads the kernel that the lists name, and an old
# list can name one the mirror no longer has.
stamp=/var/lib/apt/periodic/.smallutils-apt-updated
refresh_lists() {
  if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
    apt-get update -q
    mkdir -p "$(dirname "$stamp")" && touch "$stamp"
  fi
}

missing=()
for p in "${checks[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  refresh_lists
  echo "install-deps: installing ${missing[*]}"
  apt-get install "${apt_options[@]}" "${missing[@]}"
fi

# Every build dependency, the test-only ones included (no build profile).
if ! dpkg-checkbuilddeps debian/control >/dev/null 2>&1; then
  refresh_lists
  echo "install-deps: installing the Build-Depends of debian/control"
  apt-get build-dep "${apt_options[@]}" ./
fi
dpkg-checkbuilddeps debian/control
echo "install-deps: all packages present"
