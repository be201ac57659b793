#!/usr/bin/env bash
# Runs an example application and a scenario together against a fresh
# kvbus-sim on a virtual clock with a recording; both must pass. The
# library's pauses take their real time (--real-pauses), so that the
# scenario, which looks on the wall clock, sees each motion while it runs. With a
# fourth argument the recording is drawn there with scripts/plot, or with
# $KVBUS_PLOT (an installed kvbus-plot), stations from the fifth, default 1.
# usage: run_scenario.sh KVBUS_SIM APPLICATION SCENARIO [PICTURE.png [STATIONS]]
set -euo pipefail
sim=$1 app=$2 scenario=$3 picture=${4:-} stations=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/kvbus-scenario-XXXXXX)
"$sim" --device-dir "$dir" --state-dir "$dir/state" --virtual-clock 1ms --real-pauses \
  --record "$dir/run.csv" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 200); do [ -S "$dir/kvbus1dv.ctl" ] && break; sleep 0.05; done

"$sim" ctl --device-dir "$dir" run "$scenario" &
scenario_pid=$!
app_rc=0
KVBUS_DEVICE_DIR=$dir "$app" || app_rc=$?
scenario_rc=0
wait $scenario_pid || scenario_rc=$?
kill -TERM $pid
wait $pid || true  # the simulator writes the end of the recording as it stops
echo "application exit $app_rc, scenario exit $scenario_rc"
echo "recording: $(($(wc -l <"$dir/run.csv") - 1)) rows"
head -1 "$dir/run.csv" | grep -q '^cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,inputs,outputs,following_error,reference_speed$'
[ "$(wc -l <"$dir/run.csv")" -gt 10 ]
if [ -n "$picture" ]; then
  "${KVBUS_PLOT:-$here/../scripts/plot}" "$dir/run.csv" -o "$picture" --stations "$stations"
  [ "$(head -c 4 "$picture" | od -An -tx1 | tr -d ' ')" = 89504e47 ]  # a PNG
fi
[ "$app_rc" -eq 0 ] && [ "$scenario_rc" -eq 0 ]
