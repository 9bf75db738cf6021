#!/usr/bin/env bash
# Instructions that one loop pass of four fan polls costs without and with
# the Redis mirror (callgrind, on redis_bench's fanPoll/0 and fanPoll/1; the
# benchmark starts its own redis-server on a Unix socket). Only the polls'
# record updates and the pass itself are counted, not the set-up. Needs the
# bench preset built: cmake --preset bench && cmake --build --preset bench.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build-bench/redis_bench
[ -x "$bench" ] || { echo "state-db-cost: build the bench preset first ($bench is missing)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for mirror in 0 1; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.$mirror" --compress-strings=no --compress-pos=no \
    --toggle-collect='*fanPollPass*' \
    "$bench" --benchmark_filter="^fanPoll/$mirror\$" --benchmark_min_time=0.2 >/dev/null 2>"$out/log.$mirror"
  # Passes: the calls of fanPollPass; instructions: everything collected.
  awk -v mirror="$mirror" '
    /^cfn=.*fanPollPass/ { want = 1; next }
    want && /^calls=/ { split($1, c, "="); passes += c[2]; want = 0; next }
    { want = 0 }
    /^totals:/ { total = $2 }
    END { printf "fanPoll/%s: %.0f instructions per pass (%d passes)\n", mirror, total / passes, passes }
  ' "$out/cg.$mirror"
done
