#!/usr/bin/env bash
# The floor check itself: it passes on the checkout, and on a copy of it refuses an
# include of a higher floor and a file that no floor names.
# Usage: tests/scripts/floors_test.sh CHECKOUT
set -uo pipefail
root=$1
check=$root/scripts/floors.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

expect() { # expect WANT_RC WANT_TEXT NAME
  local rc out
  out=$(bash "$check" "$scratch" 2>&1)
  rc=$?
  if [ "$rc" -ne "$1" ] || ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL $3: rc $rc, output:"
    echo "$out"
    failed=1
  else
    echo "ok   $3"
  fi
}

fresh() {
  rm -rf "${scratch:?}"/*
  cp -R "$root/src" "$root/ARCHITECTURE.md" "$scratch"/
}

fresh
expect 0 "" "the checkout keeps its floors"

fresh
sed -i '0,/#include "console\/console.h"/s||#include "console/console.h"\n#include "kestram/settings.h"|' \
  "$scratch/src/console/window.cpp"
expect 1 "src/console/window.cpp (floor 4) includes kestram/settings.h (floor 6)" \
  "the console including the settings"

fresh
echo '#include "platform/host/clock.h"' >>"$scratch/src/platform/model/textmem.cpp"
expect 1 "src/platform/model/textmem.cpp (floor 1) includes platform/host/clock.h (floor 2)" \
  "the model including the host"

fresh
mkdir -p "$scratch/src/misc" && touch "$scratch/src/misc/new.h"
expect 1 "src/misc/new.h is on no floor" "a file that no floor names"

exit "$failed"
