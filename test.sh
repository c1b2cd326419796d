#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests (each in a process of its own,
# then each binary whole in a shuffled order), the end-to-end tests in a pseudo-terminal,
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# platform and end-to-end tests (the serial reader threads) under ThreadSanitizer
# (KST_SANITIZE=0 skips both), and the fuzz targets for a bounded time (KST_FUZZ_SECONDS
# each, default 20; 0 skips them).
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

# ctest runs each test in a process of its own. The unit tests run once more, each binary
# in one process with its tests in a shuffled order, so that a test leaning on what an
# earlier one left in a module's state fails, and so does a reset between tests that
# forgets something. The seed is new each run and printed: KST_SHUFFLE_SEED=N repeats an
# order.
seed=${KST_SHUFFLE_SEED:-$(($(date +%s) % 99999 + 1))}
echo "shuffle: seed $seed (KST_SHUFFLE_SEED=$seed repeats the order)"
shuffled() { # build folder
  local t status=0
  for t in kst_tests kst_platform_tests kst_naplps_tests kst_naplps_prog_tests; do
    [ -x "$1/tests/$t" ] || continue
    echo "shuffle: $1/tests/$t"
    KST_FIXTURES="$PWD/tests/fixtures" "$1/tests/$t" --gtest_shuffle \
      --gtest_random_seed="$seed" --gtest_brief=1 || status=1
  done
  return "$status"
}
shuffled build

# A sanitizer build: clang, at -O1 with line tables only, which builds in half the time
# of -O2 -g and still names every frame of a report.
sanitizer_build() { # folder, address|thread, targets...
  local dir=$1 kind=$2
  shift 2
  CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKESTRAM_SANITIZE="$kind" \
    -DKESTRAM_TESTS=ON -DKESTRAM_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@"
}

# Every process writes its reports into one folder, the program and the simulator that
# the end-to-end tests start included (their standard error is a pseudo-terminal nobody
# reads): a run passes only if its tests pass and the folder stays empty.
sanitizer_reports() { # folder, name
  local reports
  reports=$(find "$1" -type f | sort)
  [ -z "$reports" ] && return 0
  for r in $reports; do
    echo "--- $r"
    head -n 60 "$r"
  done
  echo "$2: $(echo "$reports" | wc -l) reports"
  return 1
}

if [ "${KST_SANITIZE:-1}" != 0 ]; then
  sanitizer_build build-asan address all
  logs=$(mktemp -d)
  export ASAN_OPTIONS="log_path=$logs/asan:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1"
  status=0
  # The 6 MB flood is not always shown within its time bound at a sanitizer's speed, even
  # alone on a busy machine: the plain build runs it.
  flood='ATerminalThatStopsReadingDuringAFloodLosesNothingOfIt'
  # The manual pages and the package (label package) are the plain build's: a package of
  # sanitized programs checks nothing more. So are the long runs on the air of the kiss:
  # line (label air, not e2e: minutes of modem time that a sanitizer does not change).
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -E "$flood" \
    -LE 'package|air' || status=1
  shuffled build-asan || status=1
  sanitizer_reports "$logs" "AddressSanitizer, UndefinedBehaviorSanitizer" || status=1
  unset ASAN_OPTIONS UBSAN_OPTIONS
  rm -rf "$logs"
  [ "$status" -eq 0 ]

  sanitizer_build build-tsan thread kst_platform_tests kst_e2e
  logs=$(mktemp -d)
  export TSAN_OPTIONS="log_path=$logs/tsan:second_deadlock_stack=1"
  status=0
  build-tsan/tests/kst_platform_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 ||
    status=1
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L e2e -E "$flood" ||
    status=1
  sanitizer_reports "$logs" "ThreadSanitizer" || status=1
  unset TSAN_OPTIONS
  rm -rf "$logs"
  [ "$status" -eq 0 ]
fi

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
