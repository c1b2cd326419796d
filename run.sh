#!/usr/bin/env bash
# Builds the terminal and starts it. With a device as the first argument, the start port
# (port 0 unless -a says otherwise) is that device; without one, the bundled TNC
# simulator is started and port 0 is bound to it.
# Further arguments are the terminal's own options (-a -b -c -f -m, @KEYWORD=value).
# The build is the checkout's; the terminal runs in the folder it was started from, where
# it looks for param.kst, the lists, prologues and captures, and relative device names.
set -euo pipefail
repo=$(cd "$(dirname "$0")" && pwd)
"$repo/scripts/deps.sh" build
cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRAM_TESTS=OFF -DKESTRAM_BENCH=OFF >/dev/null
cmake --build "$repo/build" --target kestram tncsim >/dev/null

# A device first, as the terminal tells one from an option: no "-", "@" or ":" in front,
# and one that begins with "/" holds another "/" (/dev/ttyUSB0, not /b9600; /f... only
# when it exists). The terminal takes it as the start port's device.
device_first() {
  case $1 in
  "" | -* | @* | :*) return 1 ;;
  /[fF]*/*) [ -e "$1" ] ;;
  /*/*) return 0 ;;
  /*) return 1 ;;
  *) return 0 ;;
  esac
}
if [ $# -ge 1 ] && device_first "$1"; then
  exec "$repo/build/kestram" "$@"
fi

# The simulator starts with its echo off, so that each letter typed shows once (the
# terminal echoes locally); `ECHO ON` in its command mode gives a TNC-2's default.
dir=$(mktemp -d "${TMPDIR:-/tmp}/kestram-sim.XXXXXX")
"$repo/build/tncsim" --link "$dir/tnc" --echo off >"$dir/tncsim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -e "$dir/tnc" ] && break; sleep 0.05; done
KESTRAM_KST19=$dir/tnc "$repo/build/kestram" "$@"
