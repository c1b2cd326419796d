#!/usr/bin/env bash
# Builds the Debian package kestram_VERSION_ARCH.deb from a release build of the checkout,
# in build-deb/, and names it. It installs with `sudo apt install ./build-deb/kestram_*.deb`.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/deps.sh" package
cmake -S "$repo" -B "$repo/build-deb" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRAM_TESTS=OFF -DKESTRAM_BENCH=OFF >/dev/null
cmake --build "$repo/build-deb" --target package
