#!/usr/bin/env bash
# runner-figures.sh: the runner's figures through the kernel, printed as
# measured here: register accesses per second and a fan poll's wall time
# through a FUSE register window (runner_bus_bench, benchmark preset), and
# the CPU the runner uses on the demo board while idle (its own and its
# threads', from /proc, over 20 s on the wall clock).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ -w /dev/fuse ] || { echo "runner-figures: /dev/fuse is needed" >&2; exit 1; }
cmake --preset bench >/dev/null
cmake --build --preset bench --target runner_bus_bench sb820-chip-file sb820-agent-runner Sb820Agent >/dev/null
work=$(mktemp -d)
chip_pid=
runner_pid=
cleanup() {
  [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null || true
  [ -n "$chip_pid" ] && kill "$chip_pid" 2>/dev/null && wait "$chip_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
build-bench/sb820-chip-file "$work/mnt" examples/board.json 2>"$work/chip.log" &
chip_pid=$!
for _ in $(seq 50); do [ -e "$work/mnt/registers" ] && break; sleep 0.1; done

echo "== accesses through FUSE (items per second; a poll is three accesses)"
SB820_CHIP_REGISTERS=$work/mnt/registers build-bench/runner_bus_bench --benchmark_min_time=1

echo "== the runner on the demo board through FUSE, idle for 20 s"
build-bench/sb820-agent-runner --board examples/board.json --bus "file:$work/mnt/registers" 2>"$work/runner.log" &
runner_pid=$!
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$runner_pid/stat"; }
before=$(ticks)
sleep 20
after=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" 'BEGIN { printf "runner CPU: %.2f %% of one core (%d ticks of 1/%d s in 20 s)\n", 100 * t / hz / 20, t, hz }'
