#!/usr/bin/env bash
# What a board of a rack holds, part by part: heaptrack records the heap of
# a single demo board and of a rack of BOARDS (default 200) for one
# simulated hour on the benchmark build, and scripts/heap_by_part.py prints
# each part's share of a board at the heap's peak (the fan law, the agent's
# controllers, the records, the chip model, ...). The peak resident memory
# a board adds (what scripts/callgrind-targets.sh holds to its target)
# stands beside it: the heap plus the allocator's own overhead.
#
# Usage: scripts/board-memory.sh [BOARDS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

boards=${1:-200}
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc 2>/dev/null || echo 2)" --target sb820-sim Sb820Agent >/dev/null
sim=build-bench/sb820-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

record() {
  heaptrack -o "$work/$1" "$sim" --quiet examples/demo.json --until 3600 --boards "$2" >/dev/null 2>&1
  heaptrack_print -f "$work/$1".* --print-peaks 0 --print-allocators 0 --print-temporary 0 --print-leaks 0 \
    --flamegraph-cost-type peak --print-flamegraph "$work/$1.folded" >/dev/null
}
record one 1
record rack "$boards"
echo "a demo board's share of a rack of $boards, one simulated hour, by part:"
python3 scripts/heap_by_part.py "$work/one.folded" "$work/rack.folded" "$boards"
peak() { /usr/bin/time -f %M "$sim" --quiet examples/demo.json --until 3600 --boards "$1" 2>&1 >/dev/null | tail -1; }
one=$(peak 1)
rack=$(peak "$boards")
awk -v o="$one" -v r="$rack" -v n="$boards" \
  'BEGIN { printf "  %7.2f KiB  resident, a board adds (peak, the heap and the allocator'"'"'s own)\n", (r - o) / (n - 1) }'
