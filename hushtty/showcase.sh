#!/usr/bin/env bash
# hushtty showcase: star-field frames drawn by the installed program with the
# headless back end (no console, no framebuffer, nothing under /etc touched),
# written as PNG pictures. Needs: STAGE (install prefix) and SHOWCASE_OUT.
set -euo pipefail
: "${STAGE:?install prefix}" "${SHOWCASE_OUT:?output folder}"
out=$SHOWCASE_OUT/hushtty
mkdir -p "$out"
program=$STAGE/bin/hushtty

# One frame of the star field: name, frame number, then the saver's arguments.
# Standard input is empty (the empty key), standard error goes to a log so no
# console is ever put into graphics mode.
render() {
  local name=$1 frame=$2; shift 2
  HUSHTTY_BACKEND=headless HUSHTTY_HZ=0 HUSHTTY_NO_CONSOLE_CHECK=1 \
  HUSHTTY_FRAMES=$frame HUSHTTY_PNG="$out/$name.png" \
  HUSHTTY_SCALED=640x480:xrgb8888 HUSHTTY_SCALED_PNG="$out/$name-640x480.png" \
    "$program" stars "$@" </dev/null >"$out/$name.log" 2>&1
  echo "  $out/$name.png (frame $frame of: hushtty stars $*)"
}

echo "hushtty: star-field frames (320x240, and 640x480 scaled as on a framebuffer):"
render stars-default-frame100 100
render stars-default-frame400 400
render stars-2000-stride3-frame600 600 2000 3
render stars-300-stride100-frame150 150 300 100
# The other savers (morphing dots, fire, picture warp) have a showcase of their own.
if [ -x "$(dirname "$0")/savers-showcase.sh" ]; then
  echo "hushtty: the other savers:"
  HUSHTTY=$program SHOWCASE_OUT=$out "$(dirname "$0")/savers-showcase.sh" morph fire fudge
fi
echo "hushtty: usage text:"
"$program" -h | tee "$out/usage.txt"
echo "hushtty: outputs are in $out"
