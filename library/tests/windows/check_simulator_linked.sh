#!/usr/bin/env bash
# Checks from the image that mvctrl00.dll carries its line to kvbus-sim (for
# the 32-bit DLL, which cannot run here, this is the proof it was built): it
# imports from ws2_32.dll every Winsock call that line makes, and it holds the
# UTF-16 name of the variable it reads, MVCTRL00_SIMULATOR.
# Usage: check_simulator_linked.sh OBJDUMP DLL
set -uo pipefail
objdump=$1 dll=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll"; exit 1; }
winsock=$(awk '/^\tDLL Name: / {on = tolower($3) == "ws2_32.dll"; next}
    on && /^\t[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print $NF}
    on && NF == 0 {on = 0}' <<<"$headers" | sort -u)
for call in WSAStartup WSACleanup socket connect ioctlsocket select getsockopt setsockopt send recv closesocket; do
  grep -qx "$call" <<<"$winsock" || fail "$(basename "$dll") does not import $call from ws2_32.dll"
done
# UTF-16LE: each character followed by a zero byte.
name=MVCTRL00_SIMULATOR
pattern=$(sed 's/./&\\x00/g' <<<"$name")
LC_ALL=C grep -qaP "$pattern" "$dll" || fail "$(basename "$dll") does not hold the name $name in UTF-16"

echo "$(basename "$dll"): imports from ws2_32.dll: $(echo $winsock)"
if [ "$failures" -ne 0 ]; then
  echo "simulator line check failed ($failures)"
  exit 1
fi
echo "simulator line check passed: the Winsock calls are linked and $name is read"
