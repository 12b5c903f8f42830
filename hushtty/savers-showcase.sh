#!/usr/bin/env bash
# Renders each of the four savers through the headless back end: a still PNG
# and a short animated GIF per saver, into $SHOWCASE_OUT (default ./showcase-out).
#
#   savers-showcase.sh [saver ...]      default: stars morph fire fudge
#
# The program comes from $HUSHTTY (default: $SMALLUTILS_BUILD/bin/hushtty, else
# $STAGE/bin/hushtty). It runs without pacing, standard input from /dev/null,
# and stops itself at the frame asked for, writing the shown page as a PNG; a
# saver is deterministic, so frame k of a run is frame k of the animation.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${SHOWCASE_OUT:-$PWD/showcase-out}
program=${HUSHTTY:-}
if [ -z "$program" ]; then
  for candidate in "${SMALLUTILS_BUILD:-$here/../build}/bin/hushtty" "${STAGE:-$here/../stage}/bin/hushtty"; do
    if [ -x "$candidate" ]; then program=$candidate; break; fi
  done
fi
if [ -z "$program" ] || [ ! -x "$program" ]; then
  echo "savers-showcase: no hushtty program (set HUSHTTY or SMALLUTILS_BUILD)" >&2
  exit 1
fi
command -v convert >/dev/null || { echo "savers-showcase: ImageMagick convert is needed" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/savers-showcase.XXXXXX")
trap 'rm -rf "$work"' EXIT

# frame_png saver frame file: the shown page at that frame.
frame_png() {
  HUSHTTY_BACKEND=headless HUSHTTY_HZ=0 HUSHTTY_NO_CONSOLE_CHECK=1 \
    HUSHTTY_FRAMES="$2" HUSHTTY_PNG="$3" "$program" "$1" </dev/null >/dev/null 2>"$work/err" || {
      echo "savers-showcase: $1 stopped at frame $2 with an error:" >&2
      cat "$work/err" >&2
      exit 1
    }
}

# render saver still-frame first last step delay: a still and an animation of
# frames first, first+step, ... up to last, shown delay hundredths each.
render() {
  local saver=$1 still=$2 first=$3 last=$4 step=$5 delay=$6
  frame_png "$saver" "$still" "$out/$saver.png"
  local frames=()
  for ((f = first; f <= last; f += step)); do
    frame_png "$saver" "$f" "$work/$saver-$(printf %05d "$f").png"
    frames+=("$work/$saver-$(printf %05d "$f").png")
  done
  convert -delay "$delay" -loop 0 "${frames[@]}" -layers Optimize "$out/$saver.gif"
  echo "$saver: $out/$saver.png (frame $still), $out/$saver.gif (frames $first to $last every $step)"
}

savers=("$@")
[ ${#savers[@]} -gt 0 ] || savers=(stars morph fire fudge)
for saver in "${savers[@]}"; do
  case $saver in
    stars) render stars 300 200 380 2 3 ;;   # the cloud starts to turn after 200 frames
    morph) render morph 900 340 460 2 3 ;;   # the grid folds into the sphere (frames 364 to 428)
    fire)  render fire 150 2 160 2 3 ;;      # flames grow up from the bottom rows
    fudge) render fudge 40 1 253 4 5 ;;      # one whole period of the warp
    *) echo "savers-showcase: no saver \"$saver\"" >&2; exit 1 ;;
  esac
done
