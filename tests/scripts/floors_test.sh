#!/usr/bin/env bash
# The floor check itself: it passes on the checkout, and on a copy of it refuses an
# include of a higher floor (across each boundary of the host layer's rooms, sub-floors
# included), a file that no floor names, and an include across the NAPLPS decoder's
# bounds either way.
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

# Each boundary between the rooms of the host layer, from the model up to the program's
# own code: a file of one room including a header of the room just above it.
breach() { # FILE HEADER FILE_FLOOR HEADER_FLOOR NAME
  fresh
  echo "#include \"$2\"" >>"$scratch/src/$1"
  expect 1 "src/$1 (floor $3) includes $2 (floor $4)" "$5"
}
breach platform/model/textmem.cpp platform/packet/agw_proto.h 1 2.1 \
  "the model including the packet protocols"
breach platform/packet/tnc2_layer.cpp platform/base/clock.h 2.1 2.2 \
  "the pure packet code including the clock"
breach platform/base/charset.cpp platform/terminal/session.h 2.2 2.3 \
  "the character sets including the terminal session"
breach platform/terminal/keyboard.cpp platform/lines/serial.h 2.3 2.4 \
  "the keyboard including the lines"
breach platform/lines/serial_net.cpp platform/files/files.h 2.4 2.5 \
  "a line including the files"
breach platform/files/capture.cpp platform/system/waits.h 2.5 2.6 \
  "the capture including the waits"
breach platform/system/waits.cpp text/text_util.h 2.6 3 \
  "the host layer including the program's text utilities"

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
apart naplps/png.cpp '#include "platform/base/clock.h"' \
  "src/naplps/png.cpp includes platform/base/clock.h: $own" "the decoder including the host"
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
