#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and show itself.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential g++ cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # gpktbuf, lumscope
  libglib2.0-dev libgtk2.0-dev xvfb xauth x11-apps x11-utils imagemagick
  # archive (libdeflate-dev and pigz for the bench only)
  zlib1g-dev libdeflate-dev pigz
  # tzdial
  libnewt-dev libslang2-dev gettext tmux tzdata man-db e2fsprogs
  # tzdial: the resync program's real clients and the private network of its tests
  ntpsec-ntpdig rdate iproute2
  # hushtty
  libpam0g-dev libpam-wrapper libnss-wrapper libpng-dev kbd libaudit-dev libcap2-bin strace
  # hushtty on a virtual machine
  qemu-system-x86 busybox-static cpio zstd
  # Debian packages of the utilities and their checks
  dpkg-dev lintian
  # shared test helpers
  util-linux procps psmisc python3
)

# The package lists are refreshed when they are more than a day old: the
# virtual-machine test downloads the kernel that the lists name, and an old
# list can name one the mirror no longer has.
stamp=/var/lib/apt/periodic/.smallutils-apt-updated
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get needs it)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
  apt-get update -q
  mkdir -p "$(dirname "$stamp")" && touch "$stamp"
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
