#!/usr/bin/env bash
# Measures the simulator's speed and memory targets on a Release build
# (preset "bench", in build-bench/) as instruction counts under callgrind,
# so that a busy machine does not change them, and prints them with the
# target each must meet:
#   - one simulated day of the demo board without log    <= 0.8 G instructions
#     (both --quiet and with the summary printed)
#   - the event log                                      <= 1,000 instructions a line
#   - one hour of a board of 64 fans and 64 sensors      <= 0.5 G instructions
#   - a rack of demo boards for one hour: instructions per board-hour, and
#     (natively, 1,000 boards) the memory each board adds  <= 64 KiB
#   - a /metrics scrape of 1 and of 100 demo boards      <= 10 instructions a byte
#     (and <= 65,000 for one board), by a renderer that has served them
#     before: scrapes of N and 2N differenced, the first one's set-up out
# Each run's cost is counted from the start of the loop: a run of 0 s of the
# same command (plug-in loading, set-up) is subtracted. Beside each total
# stands the chip model's share (its register accesses and queries,
# inclusive), so the simulator's part shows apart from the agent's.
# Exit status 1 when a target is missed.
#
#   RACK_CALLGRIND_BOARDS   boards of the rack run under callgrind (default 10)
#   RACK_BOARDS             boards of the native rack run (default 1000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc 2>/dev/null || echo 2)" --target sb820-sim Sb820Agent \
  metrics_scrape_count >/dev/null
sim=build-bench/sb820-sim
demo=examples/demo.json
fans64=sim/bench/fans64.json
rackCallgrind=${RACK_CALLGRIND_BOARDS:-10}
rackBoards=${RACK_BOARDS:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
missed=0

# shown NAME ARGS...: instructions of the simulator with ARGS under callgrind.
shown() {
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$sim" "$@" >/dev/null 2>"$work/$name.err"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.err"
}

# run NAME ARGS...: the same with --quiet (no summary).
run() {
  local name=$1
  shift
  shown "$name" --quiet "$@"
}

# chip NAME: the chip model's inclusive instructions in run NAME.
chip() {
  callgrind_annotate --inclusive=yes "$work/$1.out" 2>/dev/null |
    grep -E 'Sim::Model::ModelChip::(byteRead|byteWrite|auxWrite|poke|peek|fanRpm|sensorTemperature|fanIs|sensorIs|fanStalledIs|sensorFaultIs|ledIs)\(' |
    grep '\[' | awk '{ gsub(",", "", $1); sum += $1 } END { printf "%d\n", sum }'
}

# verdict VALUE LIMIT: ends the line with "met" or "MISSED" (remembered for
# the exit status; so it runs in this shell, not in a substitution).
verdict() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then
    echo "met"
  else
    missed=1
    echo "MISSED"
  fi
}

giga() { awk -v v="$1" 'BEGIN { printf "%.3f G", v / 1e9 }'; }

echo "== one simulated day of the demo board, no log"
base=$(run demo0 "$demo" --until 0)
day=$(( $(run demoDay "$demo" --until 86400) - base ))
share=$(chip demoDay)
printf '  --quiet: instructions: %s   chip model: %s   target 0.8 G: ' "$(giga "$day")" "$(giga "$share")"
verdict "$day" 800000000
# As a user runs it: the summary printed, so the status watch counts.
base=$(shown demoShown0 "$demo" --until 0)
day=$(( $(shown demoShownDay "$demo" --until 86400) - base ))
share=$(chip demoShownDay)
printf '  summary printed: instructions: %s   chip model: %s   target 0.8 G: ' "$(giga "$day")" "$(giga "$share")"
verdict "$day" 800000000

echo "== the event log, one simulated hour of the demo board"
plain=$(run demoHour "$demo" --until 3600)
logged=$(run demoHourLog "$demo" --until 3600 --log "$work/hour.jsonl")
lines=$(wc -l <"$work/hour.jsonl")
perLine=$(( (logged - plain) / lines ))
printf '  lines: %s   instructions a line: %s   target 1,000: ' "$lines" "$perLine"
verdict "$perLine" 1000

echo "== one simulated hour of 64 fans and 64 sensors"
base=$(run fans0 "$fans64" --until 0)
hour=$(( $(run fansHour "$fans64" --until 3600) - base ))
share=$(chip fansHour)
printf '  instructions: %s   chip model: %s   target 0.5 G: ' "$(giga "$hour")" "$(giga "$share")"
verdict "$hour" 500000000

echo "== a rack of demo boards for one simulated hour"
base=$(run rack0 "$demo" --until 0 --boards "$rackCallgrind")
rack=$(( $(run rackHour "$demo" --until 3600 --boards "$rackCallgrind") - base ))
share=$(chip rackHour)
echo "  $rackCallgrind boards under callgrind: $(giga $(( rack / rackCallgrind ))) a board-hour," \
     "chip model $(giga $(( share / rackCallgrind )))"
peak() { /usr/bin/time -f %M "$sim" --quiet "$demo" --until "$1" --boards "$2" 2>&1 >/dev/null | tail -1; }
one=$(peak 3600 1)
start=$(date +%s.%N)
many=$(peak 3600 "$rackBoards")
wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
perBoard=$(( (many - one) / (rackBoards - 1) ))
echo "  $rackBoards boards natively: peak $many KiB, one board $one KiB, $wall s of wall time"
printf '  memory a board adds: %s KiB   target 64 KiB: ' "$perBoard"
verdict "$perBoard" 64

echo "== /metrics: one scrape of demo boards, as a running board's values move"
# scraped BOARDS SCRAPES: the instructions of that many scrapes; the size of one in $work/bytes.
scraped() {
  valgrind --tool=callgrind --callgrind-out-file="$work/scrape.out" --collect-atstart=no \
    --toggle-collect='Http::Bench::scrape(*' build-bench/metrics_scrape_count "$1" "$2" >"$work/scrape.txt" \
    2>"$work/scrape.err"
  sed -n 's/^bytes=//p' "$work/scrape.txt" >"$work/bytes"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/scrape.err"
}
for boards in 1 100; do
  n=$(( boards == 1 ? 20 : 4 ))
  first=$(scraped "$boards" "$n")
  scrape=$(( ($(scraped "$boards" $((2 * n))) - first) / n ))
  bytes=$(cat "$work/bytes")
  perByte=$(awk -v i="$scrape" -v b="$bytes" 'BEGIN { printf "%.1f", i / b }')
  printf '  %3s boards: %s bytes, %s instructions (%s a board), %s a byte   target 10: ' "$boards" "$bytes" \
    "$scrape" "$(( scrape / boards ))" "$perByte"
  verdict "$perByte" 10
  if [ "$boards" = 1 ]; then
    printf '  one board: %s instructions a scrape   target 65,000: ' "$scrape"
    verdict "$scrape" 65000
  fi
done

exit $missed
