#!/usr/bin/env bash
# Checks the floor rule of ARCHITECTURE.md: every file under src/ is on exactly one floor
# of its table, and includes headers of its own floor or a lower one only; and the NAPLPS
# decoder (src/naplps/) neither includes the terminal nor is included by it. The build
# runs it before it compiles anything of the program; it prints each breach and fails.
# A floor is a number or a number and a sub-floor, 2.3: the sub-floors of 2 stand above 2
# and below 3, in the order of their numbers (2.10 above 2.9).
# Usage: scripts/floors.sh [CHECKOUT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# "FLOOR PATTERN" for each pattern in the backquotes of a table row under "## Floors".
table=$(awk -F'|' '
  /^## / { on = ($0 ~ /^## Floors/) ; next }
  on && $2 ~ /^ *[0-9]+(\.[0-9]+)? *$/ {
    floor = $2
    gsub(/ /, "", floor)
    rest = $3
    while (match(rest, /`[^`]+`/)) {
      print floor, substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
    }
  }' ARCHITECTURE.md)
if [ -z "$table" ]; then
  echo "floors: no floor table under \"## Floors\" in ARCHITECTURE.md" >&2
  exit 1
fi

# A floor as one number that orders them, into $height: 2.3 is 2003, 2 is 2000.
height() {
  local major=${1%%.*} minor=0
  [[ $1 == *.* ]] && minor=${1#*.}
  height=$((10#$major * 1000 + 10#$minor))
}

declare -A floor_of
breaches=0
files=$(cd src && find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)

for f in $files; do
  found=""
  while read -r floor pattern; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $f == $pattern ]]; then
      if [ -n "$found" ]; then
        echo "floors: src/$f is on floor $found and on floor $floor" >&2
        breaches=$((breaches + 1))
      fi
      found=$floor
    fi
  done <<<"$table"
  if [ -z "$found" ]; then
    echo "floors: src/$f is on no floor: give it one in ARCHITECTURE.md" >&2
    breaches=$((breaches + 1))
  else
    floor_of[$f]=$found
  fi
done

for f in $files; do
  [ -n "${floor_of[$f]:-}" ] || continue
  while read -r header; do
    own=${floor_of[$f]}
    theirs=${floor_of[$header]:-}
    # Headers outside src/ (the standard library, the host's) are on no floor of ours.
    [ -n "$theirs" ] || continue
    height "$theirs"
    above=$height
    height "$own"
    if [ "$above" -gt "$height" ]; then
      echo "floors: src/$f (floor $own) includes $header (floor $theirs)" >&2
      breaches=$((breaches + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "src/$f")
done

# The NAPLPS decoder stands apart, whatever the floors say: a file under src/naplps/
# includes only headers of its own folder (by "naplps/..." or <naplps/...>) and the
# system's, and no other file under src/ includes one of its headers (tests/ and fuzz/,
# outside src/, may).
for f in $files; do
  while read -r kind header; do
    if [[ $f == naplps/* ]]; then
      case $kind in
      q) [[ $header == naplps/* && $header != *..* ]] && continue ;;
      # <...> is the system's, unless it names a header of ours under src/.
      a) [[ $header == naplps/* || ! -e src/$header ]] && continue ;;
      esac
      echo "floors: src/$f includes $header: the NAPLPS decoder includes nothing but" \
        "its own headers (src/naplps/) and the system's" >&2
      breaches=$((breaches + 1))
    elif [[ $header =~ (^|/)naplps/ ]]; then
      echo "floors: src/$f includes $header: nothing but the NAPLPS decoder's own" \
        "program and its tests includes src/naplps/" >&2
      breaches=$((breaches + 1))
    fi
  done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/q \1/p' \
    -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/a \1/p' "src/$f")
done

if [ "$breaches" -gt 0 ]; then
  echo "floors: $breaches breaches of the floor rule (ARCHITECTURE.md, \"Floors\")" >&2
  exit 1
fi
