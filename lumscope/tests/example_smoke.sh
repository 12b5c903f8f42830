#!/usr/bin/env bash
# example_smoke.sh MONITOR: runs the example monitor on the current display
# with sample traffic and the connections dialog open, checks that both
# windows come up, and that it ends cleanly with nothing on standard error
# (a callback that misses a widget would log "Widget not found").
set -uo pipefail
monitor=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lumscope-example.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "example_smoke: $*" >&2; exit 1; }

"$monitor" --start --connections --quit-after=2 >"$work/out" 2>"$work/err" &
pid=$!
seen=""
for _ in $(seq 200); do
  tree=$(xwininfo -root -tree 2>/dev/null)
  if grep -q '"Lumscope"' <<<"$tree" && grep -q '"Connections"' <<<"$tree"; then
    seen=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
wait "$pid"
status=$?

cat "$work/err" >&2
[ -n "$seen" ] || fail "the main window and the connections dialog did not both appear"
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s "$work/err" ] || fail "messages on standard error"
echo "example_smoke: both windows shown, clean exit"
