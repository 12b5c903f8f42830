#!/usr/bin/env bash
# mdmcount showcase: runs the installed mdmcount on a simulated modem port
# (the serial-driver test double serves one made-up device path; no real
# serial port is opened) and changes each of its four lines once.
# Output goes to $SHOWCASE_OUT/mdmcount/counts.txt.
set -euo pipefail
: "${STAGE:?} ${SHOWCASE_OUT:?} ${SMALLUTILS_BUILD:?}"
out=$SHOWCASE_OUT/mdmcount
rm -rf "$out"
mkdir -p "$out"
tool=$SMALLUTILS_BUILD/tests/serial_double_tool
work=$(mktemp -d /tmp/mdmcount-showcase.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
device=$work/ttyDEMO
"$tool" "$work" "$device" init
mapfile -t double_env < <("$tool" "$work" "$device" env)

echo "== mdmcount $device, then: a ring, a carrier change, a CTS change, a DSR change"
env "${double_env[@]}" "$STAGE/bin/mdmcount" "$device" > "$out/counts.txt" &
pid=$!
for change in ring carrier cts dsr; do
  "$tool" "$work" "$device" wait
  "$tool" "$work" "$device" "$change"
  sleep 0.2
done
kill "$pid"
wait "$pid" || true
cat "$out/counts.txt"

echo "== a device that cannot be opened"
"$STAGE/bin/mdmcount" "$work/no-such-device" 2>&1 | tee "$out/no-device.txt" || true
echo "mdmcount showcase outputs are in $out"
