#!/usr/bin/env bash
# Checks a built mvctrl00.dll from its PE headers: it exports by name exactly
# the functions declared in mvctrl00.h (the 67) and in the headers of our own
# exports beside it (mvctrl00_cycle.h, mvctrl00_wait.h), nothing else, under
# the plain names; every name of the released DLL's table (RELEASED, one a
# line) is still there, and the names added since are listed; it needs no DLL
# beyond the system's; and each given program finds every function it imports
# from the library among those exports.
# Usage: check_exports.sh OBJDUMP HEADER RELEASED DLL [EXE...]
set -uo pipefail
objdump=$1 header=$2 released=$3 dll=$4
shift 4

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

exports_of() {
  grep -oE 'MV_API +int32_t +MV_CALL +[A-Za-z_][A-Za-z0-9_]* *\(' "$@" |
    sed -E 's/^([^:]*:)?MV_API +int32_t +MV_CALL +//; s/ *\($//'
}
include=$(dirname "$header")
specified=$(exports_of "$header" | sort)
[ "$(grep -c . <<<"$specified")" -eq 67 ] || fail "the header declares $(grep -c . <<<"$specified") functions, not 67"
declared=$( (echo "$specified"; exports_of "$include/mvctrl00_cycle.h" "$include/mvctrl00_wait.h") | sort)
declared_count=$(grep -c . <<<"$declared")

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
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || fail "declared but not exported: $(tr '\n' ' ' <<<"$missing")"
[ -z "$extra" ] || fail "exported but not declared: $(tr '\n' ' ' <<<"$extra")"
[ "$addresses" -eq "$declared_count" ] ||
  fail "the export address table has $addresses entries for $declared_count functions"
if grep -qE '[@]' <<<"$exported"; then fail "decorated names exported"; fi

# Against the release: nothing of it gone; what came since, by name.
before=$(grep -vE '^(#|$)' "$released" | sort)
gone=$(comm -23 <(echo "$before") <(echo "$exported"))
added=$(comm -13 <(echo "$before") <(echo "$exported"))
[ -z "$gone" ] || fail "exported by the released DLL and not by this one: $(tr '\n' ' ' <<<"$gone")"
if [ -n "$added" ]; then
  echo "$(basename "$dll"): the $(grep -c . <<<"$before") released exports and $(grep -c . <<<"$added") added: $(tr '\n' ' ' <<<"$added")"
fi

# Only system DLLs: the GCC runtime is linked in.
imports=$(awk '/^\tDLL Name: / {print tolower($3)}' <<<"$headers" | sort -u)
for lib in $imports; do
  case $lib in
    kernel32.dll | version.dll | msvcrt.dll) ;;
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
if [ "$failures" -ne 0 ]; then
  echo "export check failed ($failures)"
  exit 1
fi
echo "export check passed"
