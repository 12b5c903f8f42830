#!/usr/bin/env bash
# with-xvfb.sh CMD [ARG]...: runs CMD with DISPLAY set to a private Xvfb
# server that is started for it and ended after it. The server picks a free
# display number itself (-displayfd), so runs in parallel never share one.
# LUMSCOPE_SCREEN sets the screen size (default 800x600x24).
set -uo pipefail

dir=$(mktemp -d "${TMPDIR:-/tmp}/lumscope-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -nolisten tcp -noreset -br -screen 0 "${LUMSCOPE_SCREEN:-800x600x24}" \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# A run that is stopped still ends its server.
trap 'exit 143' TERM INT HUP

for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with-xvfb: Xvfb gave no display number" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY
"$@"
status=$?
exit "$status"
