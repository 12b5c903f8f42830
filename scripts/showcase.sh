#!/usr/bin/env bash
# Builds, installs into ./stage and runs the showcase of every deliverable.
# The showcase never touches this machine's /etc, consoles or serial ports:
# whatever needs system paths runs in a private mount namespace.
# Outputs (pictures, files, logs) go to ./showcase-out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$root/stage" >/dev/null
echo "installed into $root/stage"
# dpkg-buildpackage in a copy of the tree under build/packages, so that
# neither the tree nor the folder above it gets the build's files.
cmake --build build --target package >/dev/null
echo "Debian packages (dpkg-buildpackage) in $root/build/packages:"
for deb in build/packages/*.deb; do
  printf '  %-40s %6s KiB\n' "$(basename "$deb")" "$(( ($(stat -c %s "$deb") + 1023) / 1024 ))"
done

out=$root/showcase-out
mkdir -p "$out"
export STAGE=$root/stage SHOWCASE_OUT=$out SMALLUTILS_BUILD=$root/build SMALLUTILS_SOURCE=$root
for sub in gpktbuf cfgnotice archive hushtty tzdial bellwatchd mdmcount lumscope; do
  if [ -x "$sub/showcase.sh" ]; then
    echo
    echo "################ $sub"
    "$sub/showcase.sh"
  fi
done
echo
echo "showcase outputs are in $out"
