#!/usr/bin/env bash
# The speed and memory figures: the receive path in-process, idle CPU, key latency and
# memory in a pseudo-terminal, the CPU of the program and of tmux during a paced stream at
# 115200 and at 9600 bit/s (three rounds of each, long enough for the CPU ticks to count,
# and the system calls a second), and the end-to-end drain of an 8 MB flood in tmux
# (80x25), next to picocom on the same simulator, in one run; and the kiss: line's AX.25
# link next to Dire Wolf's own at 1200 bd.
# Usage: bench/run.sh [idle-seconds] [stream-seconds]
# KESTRAM_BENCH_BUILD names the build directory (build-bench by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
b=${KESTRAM_BENCH_BUILD:-build-bench}
cmake -S . -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAM_TESTS=OFF >/dev/null
cmake --build "$b" -j "$(nproc)" >/dev/null
idle=${1:-30}
stream=${2:-60}
flood=8388608

$b/bench/receive_bench $b/tncsim $flood
$b/bench/naplps_bench $flood
[ -x $b/bench/naplps_decode_bench ] && $b/bench/naplps_decode_bench tests/fixtures/naplps/slow
$b/bench/pty_bench $b/kestram $b/tncsim "$idle"
for bps in 115200 9600; do
  $b/bench/stream_bench $b/kestram $b/tncsim "$stream" "$bps" 3
done
$b/bench/upload_bench $b/kestram $b/tncsim
$b/bench/net_bench
$b/bench/ax25_bench
$b/bench/kiss_bench

# End to end in tmux: time from the FLOOD command until its last line is on the screen.
sock=kst-bench-$$
dir=$(mktemp -d)
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
$b/tncsim --link "$dir/tnc" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -e "$dir/tnc" ] && break; sleep 0.05; done

drain_time() { # session command
  local name=$1 cmd=$2
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 -s "$name" "$cmd"
  for _ in $(seq 200); do
    tmux -L "$sock" capture-pane -p -t "$name" | grep -q "$3" && break
    sleep 0.05
  done
  local t0 t1
  t0=$(date +%s.%N)
  tmux -L "$sock" send-keys -t "$name" "FLOOD $flood" Enter
  until tmux -L "$sock" capture-pane -p -t "$name" | grep -q "FLOOD END"; do sleep 0.02; done
  t1=$(date +%s.%N)
  tmux -L "$sock" kill-session -t "$name"
  echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}'
}

export LANG=C.UTF-8
k=$(drain_time kst "env KESTRAM_KST19=$dir/tnc $b/kestram" "Current Port")
sleep 0.5
p=$(drain_time pico "picocom -q -b 9600 $dir/tnc" "")
echo "end to end (tmux 80x25, 8 MB flood): kestram $k s, picocom $p s, ratio $(echo "$k $p" | awk '{printf "%.3f", $1 / $2}') (target <= 0.5)"
