#!/usr/bin/env bash
# Runs an example against a fresh kvbus-sim and checks its output.
# usage: run_example.sh KVBUS_SIM EXAMPLE EXPECTED_TEXT
set -euo pipefail
sim=$1 example=$2 expected=$3
dir=$(mktemp -d /tmp/kvbus-example-XXXXXX)
"$sim" --device-dir "$dir" --state-dir "$dir/state" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 200); do [ -S "$dir/kvbus1dv" ] && break; sleep 0.05; done
out=$(KVBUS_DEVICE_DIR=$dir "$example" --show "$sim ctl --device-dir $dir status")
echo "$out"
grep -qF -- "$expected" <<<"$out"
