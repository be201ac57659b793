#!/usr/bin/env bash
# The README shows examples/first_call.c; the two must not drift apart.
# usage: readme_matches.sh README.md first_call.c
set -euo pipefail
shown=$(awk '/^`examples\/first_call.c`/ {on = 1} on && /^```c$/ {copy = 1; next} copy && /^```$/ {exit} copy' "$1")
[ -n "$shown" ] || { echo "the README shows no examples/first_call.c"; exit 1; }
diff <(echo "$shown") "$2" && echo "README shows $2 as it is"
