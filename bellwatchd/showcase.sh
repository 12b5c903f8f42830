#!/usr/bin/env bash
# bellwatchd showcase: checks the installed sample configuration with -n, then
# runs the installed daemon in the foreground for a few simulated calls. There
# is no modem here: the rings come from the serial-driver test double, which
# serves one made-up device path, so no real serial port is ever opened.
# Outputs go to $SHOWCASE_OUT/bellwatchd.
set -euo pipefail
: "${STAGE:?} ${SHOWCASE_OUT:?} ${SMALLUTILS_BUILD:?}"
out=$SHOWCASE_OUT/bellwatchd
rm -rf "$out"
mkdir -p "$out"
daemon=$STAGE/sbin/bellwatchd
sample=$(find "$STAGE/share/doc" -name bellwatchd.conf.sample | head -n 1)
tool=$SMALLUTILS_BUILD/tests/serial_double_tool

echo "== checking the sample configuration: bellwatchd -n -c $sample"
"$daemon" -n -c "$sample" 2>&1 | tee "$out/check-sample.txt"

echo "== a configuration with a mistake on line 3"
printf 'R 10: echo one\n# a comment\nR 3-8 R 20 echo two\n' > "$out/broken.conf"
"$daemon" -n -c "$out/broken.conf" 2>&1 | tee "$out/check-broken.txt" || echo "(exit status $?)"

work=$(mktemp -d /tmp/bellwatchd-showcase.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
device=$work/ttyDEMO
"$tool" "$work" "$device" init
mapfile -t double_env < <("$tool" "$work" "$device" env)

cat > "$out/demo.conf" <<CONF
# ring-indicator events 300 ms or less apart are one bouncing ring
-i 300
# one ring, then 4 seconds of silence
R 4: echo "\$(date +%T) pattern 0: one ring" >> $out/calls.log
# a ring, a second one 1 to 3 seconds later, then 2 seconds of silence
R 1-3 R 2: echo "\$(date +%T) pattern 1: two rings" >> $out/calls.log
CONF

echo "== running the daemon in the foreground on $device (log: $out/daemon.log)"
env "${double_env[@]}" "$daemon" -d -t 0 -c "$out/demo.conf" \
  -a "echo \"\$(date +%T) ring\" >> $out/rings.log" "$device" 2> "$out/daemon.log" &
pid=$!
ring() { "$tool" "$work" "$device" wait && "$tool" "$work" "$device" ring; }

"$tool" "$work" "$device" wait
sleep 0.5
echo "-- a call of one ring"
ring; sleep 5
echo "-- a call of two rings, 2 seconds apart"
ring; sleep 2; ring; sleep 3
echo "-- a bouncing ring-indicator line: two events 100 ms apart count once"
ring; sleep 0.1; ring; sleep 5
echo "-- a ring sent as SIGUSR1, then a reload (SIGHUP), then SIGTERM"
kill -USR1 "$pid"; sleep 5
kill -HUP "$pid"; sleep 0.5
kill -TERM "$pid"
status=0; wait "$pid" || status=$?
echo "daemon ended with status $status"

echo "== commands of the patterns ($out/calls.log)"
cat "$out/calls.log"
echo "== per-ring command ($out/rings.log)"
cat "$out/rings.log"
echo "== the daemon's messages, without the state machine's steps ($out/daemon.log has them all)"
grep -vE 'time diff|IN \[|Scheduling|RESET|ALARM' "$out/daemon.log"
echo "== the same calls without a modem: bellwatchd-sim at about the times above ($out/sim.txt)"
"$STAGE/sbin/bellwatchd-sim" -t 0 -c "$out/demo.conf" 0.5 5.5 7.5 10.5 10.6 15.6 | tee "$out/sim.txt"
echo "bellwatchd showcase outputs are in $out"
