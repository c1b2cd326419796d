#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests, the end-to-end tests in a
# pseudo-terminal, and the fuzz targets for a bounded time under AddressSanitizer and
# UndefinedBehaviorSanitizer (KST_FUZZ_SECONDS each, default 20; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
jobs=$(nproc)

# Formatting is part of the build's hygiene: every C++ file as .clang-format says.
unformatted=$(git ls-files '*.cpp' '*.h' 2>/dev/null | xargs -r clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -gt 0 ]; then
  git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run 2>&1 | grep 'warning:' | head -n 20
  echo "clang-format: $unformatted places differ (run clang-format -i on them)"
  exit 1
fi

# Options are given every time: ./run.sh configures the same folder without the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAM_TESTS=ON \
  -DKESTRAM_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

seconds=${KST_FUZZ_SECONDS:-20}
if [ "$seconds" -gt 0 ]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAM_FUZZ=ON -DKESTRAM_TESTS=OFF -DKESTRAM_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  passed=0
  failed=0
  for f in build-fuzz/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    # The fuzzer adds what it finds to its corpus folder: it starts from a copy of the
    # seeds, so the repository is never written.
    corpus=$(mktemp -d)
    seeds=fuzz/corpus/$(basename "$f")
    if [ -d "$seeds" ]; then cp -R "$seeds"/. "$corpus"/; fi
    if "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
      echo "fuzz: $(basename "$f"): ok (${seconds}s)"
      passed=$((passed + 1))
    else
      echo "fuzz: $(basename "$f"): FAILED"
      tail -n 40 "$corpus.log"
      failed=$((failed + 1))
    fi
    rm -rf "$corpus" "$corpus.log"
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
fi
