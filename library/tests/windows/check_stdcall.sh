#!/usr/bin/env bash
# Checks the 32-bit mvctrl00.dll without running it: each export, looked up
# by its plain name, leads to the function of that name, and that function
# returns with "ret 4*N" (__stdcall: the callee pops its N four-byte
# arguments), N counted from the prototype in the public headers: the 67 of
# mvctrl00.h and those added beside it. A caller through a pointer of the
# wrong convention would run on with a shifted stack.
# Usage: check_stdcall.sh OBJDUMP HEADER_DIR DLL
set -uo pipefail
objdump=$1 header_dir=$2 dll=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# "Name N" per prototype; every parameter is a 32-bit integer or a pointer.
declared=$(cat "$header_dir"/*.h | tr '\n' ' ' |
  grep -oE 'MV_API +[A-Za-z0-9_]+ +MV_CALL +[A-Za-z_][A-Za-z0-9_]* *\([^)]*\)' |
  sed -E 's/^MV_API +[A-Za-z0-9_]+ +MV_CALL +//' | awk -F'(' '{
    name = $1; sub(/ +$/, "", name); params = $2; sub(/\).*/, "", params)
    gsub(/^ +| +$/, "", params)
    n = (params == "void" || params == "") ? 0 : split(params, parts, ",")
    print name, n }' | sort)
total=$(grep -c . <<<"$declared")
specified=$(grep -cE 'MV_API +[A-Za-z0-9_]+ +MV_CALL +[A-Za-z_][A-Za-z0-9_]* *\(' "$header_dir/mvctrl00.h")
[ "$specified" -eq 67 ] || fail "mvctrl00.h declares $specified functions, not 67"

headers=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll"; exit 1; }
base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
# Export address table index -> RVA, and name -> index.
rvas=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next} on && /\+base\[/ {
    gsub(/[\[\]]/, " "); print $1, $4; next} on && NF == 0 {on = 0}' <<<"$headers")
names=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
    on && /^\t\[ *[0-9]+\] / {gsub(/[\[\]]/, " "); print $2, $1; next} on && NF == 0 {on = 0}' <<<"$headers")

# Per function label: its address, its symbol and the operands of its returns.
functions=$("$objdump" -d --no-show-raw-insn "$dll" | awk '
  /^[0-9a-f]+ <[^>]+>:$/ {
    if (name != "") print addr, name, (rets == "" ? "-" : rets)
    addr = $1; name = $2; gsub(/[<>:]/, "", name); rets = ""; next }
  /\tret/ { op = $0; sub(/.*\tret[l]? */, "", op); if (op == "") op = "$0x0"
    rets = rets (rets == "" ? "" : ",") op }
  END { if (name != "") print addr, name, (rets == "" ? "-" : rets) }')

checked=0
while read -r name count; do
  index=$(awk -v n="$name" '$1 == n {print $2}' <<<"$names")
  if [ -z "$index" ]; then fail "$name: no export of that plain name"; continue; fi
  rva=$(awk -v i="$index" '$1 == i {print $2}' <<<"$rvas")
  address=$(printf '%x' $((0x$base + 0x$rva)))
  line=$(awk -v a="$address" '$1 ~ "^0*" a "$"' <<<"$functions")
  symbol=$(awk '{print $2}' <<<"$line")
  rets=$(awk '{print $3}' <<<"$line")
  want=$(printf '$0x%x' $((4 * count)))
  if [ "$symbol" != "_$name@$((4 * count))" ]; then
    fail "$name: the export leads to ${symbol:-no function} at 0x$address, not _$name@$((4 * count))"
  elif [ "$rets" = "-" ]; then
    fail "$name: no ret in its body"
  elif grep -qv -- "^$want\$" <(tr ',' '\n' <<<"$rets"); then
    fail "$name: returns with ret $rets, want ret $want ($count arguments)"
  else
    checked=$((checked + 1))
  fi
done <<<"$declared"

echo "$(basename "$dll"): $checked of $total exports resolve by plain name to a function that pops 4 x its arguments"
if [ "$failures" -ne 0 ]; then
  echo "stdcall check failed ($failures)"
  exit 1
fi
echo "stdcall check passed"
