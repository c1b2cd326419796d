#!/usr/bin/env bash
# The floor check itself: it passes on the checkout, and on a copy of it refuses an
# include of a higher floor, a file that no floor names, and an include across the
# NAPLPS decoder's bounds either way.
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

# The NAPLPS decoder stands apart: each way of reaching across is refused.
apart() { # apart FILE LINE WANT_TEXT NAME
  fresh
  echo "$2" >>"$scratch/src/$1"
  expect 1 "$3" "$4"
}
own="the NAPLPS decoder includes nothing but its own headers"
theirs="nothing but the NAPLPS decoder's own program and its tests includes src/naplps/"
apart naplps/png.cpp '#include "platform/host/clock.h"' \
  "src/naplps/png.cpp includes platform/host/clock.h: $own" "the decoder including the host"
apart naplps/app.cpp '#include <tnc/naplps.h>' \
  "src/naplps/app.cpp includes tnc/naplps.h: $own" "the decoder including the terminal by <>"
apart naplps/font.h '#include "naplps/../text/text_util.h"' \
  "src/naplps/font.h includes naplps/../text/text_util.h: $own" "the decoder including through .."
apart tnc/naplps.cpp '#include "naplps/naplps.h"' \
  "src/tnc/naplps.cpp includes naplps/naplps.h: $theirs" "the terminal including the decoder"
apart platform/model/textmem.cpp '#include <naplps/png.h>' \
  "src/platform/model/textmem.cpp includes naplps/png.h: $theirs" \
  "the model including the decoder by <>"

exit "$failed"
