#!/usr/bin/env bash
# Runs the same application twice against kvbus-sim on a virtual clock; the
# two recordings must be identical, byte for byte. A step of 4 ms keeps the
# application's own 50 ms pauses from making the check slow.
# usage: determinism.sh KVBUS_SIM APPLICATION [ARGS...]
set -euo pipefail
sim=$1 app=$2
shift 2
dir=$(mktemp -d /tmp/kvbus-determinism-XXXXXX)
trap 'rm -rf "$dir"' EXIT
for run in 1 2; do
  "$sim" --device-dir "$dir/dev$run" --state-dir "$dir/state$run" --virtual-clock 4ms \
    --record "$dir/run$run.csv" >/dev/null &
  pid=$!
  for _ in $(seq 200); do [ -S "$dir/dev$run/kvbus1dv.ctl" ] && break; sleep 0.05; done
  KVBUS_DEVICE_DIR=$dir/dev$run "$app" "$@" >/dev/null || { kill $pid; exit 1; }
  kill -TERM $pid
  wait $pid
done
wc -l "$dir/run1.csv" "$dir/run2.csv"
cmp "$dir/run1.csv" "$dir/run2.csv"
[ "$(wc -l <"$dir/run1.csv")" -gt 100 ]
echo "identical: $(sha256sum <"$dir/run1.csv" | cut -c1-16)"
