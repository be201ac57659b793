#!/usr/bin/env bash
# Checks a built mvctrl00.dll from its PE headers: it exports, under the plain
# names, every function of the released export table (RELEASED, one name a
# line), the 67 of mvctrl00.h among them, and besides those only functions
# declared in the public headers (HEADER_DIR/*.h), which are listed as
# additions; it needs no DLL beyond the system's; and each given program finds
# every function it imports from the library among those exports.
# Usage: check_exports.sh OBJDUMP HEADER_DIR RELEASED DLL [EXE...]
set -uo pipefail
objdump=$1 header_dir=$2 released_file=$3 dll=$4
shift 4

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The library's own functions: MV_API ... MV_CALL NAME( (mvctrl00_wait.h also
# declares the system's Sleep with the convention).
declared_in() {
  grep -ohE 'MV_API +[A-Za-z0-9_]+ +MV_CALL +[A-Za-z_][A-Za-z0-9_]* *\(' "$@" |
    sed -E 's/^MV_API +[A-Za-z0-9_]+ +MV_CALL +//; s/ *\($//' | sort
}
specified=$(declared_in "$header_dir/mvctrl00.h")
specified_count=$(grep -c . <<<"$specified")
[ "$specified_count" -eq 67 ] || fail "mvctrl00.h declares $specified_count functions, not 67"
declared=$(declared_in "$header_dir"/*.h)
[ -z "$(uniq -d <<<"$declared")" ] || fail "declared twice: $(uniq -d <<<"$declared" | tr '\n' ' ')"
released=$(grep -vE '^(#|$)' "$released_file" | sort)
missing_specified=$(comm -23 <(echo "$specified") <(echo "$released"))
[ -z "$missing_specified" ] || fail "$(basename "$released_file") lacks $(tr '\n' ' ' <<<"$missing_specified")"

headers=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll"; exit 1; }

# The export section, up to the next section of the dump.
exports=$(awk '/^(There is|The |PE File )/ {on = /[Ee]xport [Tt]able/} on' <<<"$headers")
[ -n "$exports" ] || fail "$dll has no export table"

grep -qE '^Name[[:space:]]+[0-9a-f]+[[:space:]]+mvctrl00\.dll$' <<<"$exports" ||
  fail "the export directory does not name mvctrl00.dll"

# "[   0] Name" lines of the name pointer table; the address table's lines
# carry "+base[" and are counted apart.
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[ *[0-9]+\] / {print $NF; next} on && NF == 0 {on = 0}' <<<"$exports" | sort)
exported_count=$(grep -c . <<<"$exported")
addresses=$(grep -cE '^[[:space:]]+\[ *[0-9]+\] \+base\[' <<<"$exports")

[ -z "$(uniq -d <<<"$exported")" ] || fail "names exported twice: $(uniq -d <<<"$exported" | tr '\n' ' ')"
removed=$(comm -23 <(echo "$released") <(echo "$exported"))
undeclared=$(comm -13 <(echo "$declared") <(echo "$exported"))
unexported=$(comm -23 <(echo "$declared") <(echo "$exported"))
added=$(comm -13 <(echo "$released") <(echo "$exported"))
[ -z "$removed" ] || fail "released but no longer exported: $(tr '\n' ' ' <<<"$removed")"
[ -z "$undeclared" ] || fail "exported but declared in no public header: $(tr '\n' ' ' <<<"$undeclared")"
[ -z "$unexported" ] || fail "declared but not exported: $(tr '\n' ' ' <<<"$unexported")"
[ "$addresses" -eq "$exported_count" ] ||
  fail "the export address table has $addresses entries for $exported_count names"
if grep -qE '[@]' <<<"$exported"; then fail "decorated names exported"; fi

# Only system DLLs: the GCC runtime is linked in; Winsock is the simulator's line.
imports=$(awk '/^\tDLL Name: / {print tolower($3)}' <<<"$headers" | sort -u)
for lib in $imports; do
  case $lib in
    kernel32.dll | version.dll | msvcrt.dll | ws2_32.dll) ;;
    *) fail "$dll depends on $lib" ;;
  esac
done

for exe in "$@"; do
  wanted=$("$objdump" -p "$exe" | awk '
    /^\tDLL Name: / {on = tolower($3) == "mvctrl00.dll"; next}
    on && /^\t[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print $NF}
    on && NF == 0 {on = 0}' | sort -u)
  [ -n "$wanted" ] || fail "$exe imports nothing from mvctrl00.dll"
  unresolved=$(comm -23 <(echo "$wanted") <(echo "$exported"))
  [ -z "$unresolved" ] || fail "$exe imports what the DLL lacks: $(tr '\n' ' ' <<<"$unresolved")"
  echo "$(basename "$exe"): $(grep -c . <<<"$wanted") imports from mvctrl00.dll, all exported"
done

echo "$(basename "$dll"): $exported_count names exported, $addresses export addresses, imports: $(echo $imports)"
echo "released table $(basename "$released_file"): $(grep -c . <<<"$released") names; added since: $(echo ${added:-none})"
if [ "$failures" -ne 0 ]; then
  echo "export check failed ($failures)"
  exit 1
fi
echo "export check passed"
