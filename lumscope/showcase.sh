#!/usr/bin/env bash
# Showcase of lumscope: builds the example monitor from the installed header,
# library and pkg-config file as a plain C program would, runs it under a
# private Xvfb and takes screenshots of the main window with sample traffic
# and of the connections dialog into $SHOWCASE_OUT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${STAGE:?install prefix}" "${SHOWCASE_OUT:?output folder}"

if [ -z "${LUMSCOPE_SHOWCASE_DISPLAY:-}" ]; then
  export LUMSCOPE_SHOWCASE_DISPLAY=1
  exec "$here/tests/with-xvfb.sh" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumscope-showcase.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "lumscope: installed files"
for f in lib/liblumscope.a include/lumscope_src.h lib/pkgconfig/lumscope.pc bin/lumscope-monitor; do
  ls -l "$STAGE/$f"
done

export PKG_CONFIG_PATH="$STAGE/lib/pkgconfig"
echo "lumscope: pkg-config --cflags --libs lumscope:"
pkg-config --cflags --libs lumscope | tr ' ' '\n' | grep -E 'lumscope|stage|^-l' | tr '\n' ' '
echo
monitor=$work/lumscope-monitor
# GTK 2's own headers use GLib types that today's GLib marks deprecated; that
# is GTK's business, not the example's, so only that warning is left out.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -Wno-deprecated-declarations -DGTK_ENABLE_BROKEN -o "$monitor" "$here/examples/monitor.c" \
  $(pkg-config --cflags --libs lumscope)
echo "lumscope: built the example monitor from the installed files with cc"

# Waits for a window of this title on the display.
wait_for_window() {
  for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\"" && return 0
    sleep 0.1
  done
  echo "lumscope: no window \"$1\" appeared" >&2
  return 1
}

# shot NAME TITLE SETTLE [MONITOR ARGS]...: a screenshot of the monitor's windows.
shot() {
  local name=$1 title=$2 settle=$3
  shift 3
  (cd "$work" && "$monitor" "$@" --quit-after=$((settle + 2))) &
  local pid=$!
  wait_for_window "$title"
  sleep "$settle"
  # The root is black (-br), so trimming leaves just the windows.
  import -window root "$work/$name-full.png"
  convert "$work/$name-full.png" -trim +repage "$SHOWCASE_OUT/$name.png"
  wait "$pid"
  echo "lumscope: $SHOWCASE_OUT/$name.png ($(identify -format '%wx%h' "$SHOWCASE_OUT/$name.png"))"
}

shot lumscope-main Lumscope 3 --start
shot lumscope-connections Connections 1 --connections
