#!/usr/bin/env bash
# scripts/abi-check against a small library in three later versions: one that
# adds a function (passes, names it), one that drops a function and one that
# changes a parameter's type (both fail, naming the function).
# Usage: abi_check_test.sh ABI_CHECK CC
set -uo pipefail
check=$1 cc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Version N of the library: its header and its one source file.
build() {  # NAME HEADER_TEXT
  mkdir -p "$work/$1"
  printf '#include <stdint.h>\n%s\n' "$2" >"$work/$1/tiny.h"
  # Every declaration gets a body that returns its first argument.
  sed -nE 's/^(int32_t) ([A-Za-z]+)\((.*)\);$/\1 \2(\3) { return (int32_t)a; }/p' "$work/$1/tiny.h" |
    { echo '#include "tiny.h"'; cat; } >"$work/$1/tiny.c"
  "$cc" -g -O0 -shared -fPIC -Wl,-soname,libtiny.so.1 -o "$work/$1/libtiny.so.1.0" "$work/$1/tiny.c"
}
v1='int32_t Open(int32_t a);
int32_t Move(int32_t a, int32_t b);'
build released "$v1"
build added "$v1
int32_t Wait(int32_t a, int32_t b);"
build removed 'int32_t Open(int32_t a);'
build changed 'int32_t Open(int32_t a);
int32_t Move(int32_t a, int64_t b);'
abidw --headers-dir "$work/released" --drop-private-types --exported-interfaces-only --no-corpus-path \
  --no-comp-dir-path --no-show-locs --out-file "$work/released.abi" "$work/released/libtiny.so.1.0" ||
  { echo "FAIL: abidw"; exit 1; }

run() {  # NAME -> output in $out, status in $rc
  out=$("$check" "$work/released.abi" "$work/$1/libtiny.so.1.0" "$work/$1" 2>&1)
  rc=$?
  echo "--- $1 (exit $rc)"
  echo "$out"
}
run released
[ "$rc" -eq 0 ] && grep -q 'has the released ABI (2 exports)' <<<"$out" || fail "the released version itself"
run added
[ "$rc" -eq 0 ] || fail "an added function must pass"
grep -q 'adds 1:' <<<"$out" && grep -q 'Wait(int32_t, int32_t)' <<<"$out" || fail "the added function is not named"
run removed
[ "$rc" -ne 0 ] || fail "a removed function must fail"
grep -q 'Move' <<<"$out" || fail "the removed function is not named"
run changed
[ "$rc" -ne 0 ] || fail "a changed parameter must fail"
grep -q 'Move' <<<"$out" || fail "the changed function is not named"

[ "$failures" -eq 0 ] || { echo "abi check test failed ($failures)"; exit 1; }
echo "abi check test passed"
