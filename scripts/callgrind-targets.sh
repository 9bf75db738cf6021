#!/usr/bin/env bash
# Measures the simulator's speed and memory targets on a Release build
# (preset "bench", in build-bench/) as instruction counts under callgrind,
# so that a busy machine does not change them, and prints them with the
# target each must meet:
#   - one simulated day of the demo board without log    <= 0.8 G instructions
#     (both --quiet and with the summary printed)
#   - the event log                                      <= 1,000 instructions a line
#   - one hour of a board of 64 fans and 64 sensors      <= 0.5 G instructions
#   - start-up linear in fans: what a fan and a sensor add to the set-up of
#     a board of 256 of each                             <= 1.25 x what they add at 64
#   - half a day of a board whose fan is replaced far above its new curve
#     (sim/bench/replaced-fan.json)                      <= 1.5 x the same board unreplaced
#   - a rack of demo boards, instructions per board-hour (the minute from
#     60 to 120 s) at 100, 1,000 and 10,000 boards      flat within 5 %
#   - the rack natively for one simulated hour: wall time per board-hour at
#     10,000 boards                                      <= 1.5 x at 100 boards
#     and the memory each board adds at 10,000           <= 40 KiB
#   - a /metrics scrape of 1 and of 100 demo boards      <= 10 instructions a byte
#     (and <= 65,000 for one board), by a renderer that has served them
#     before: scrapes of N and 2N differenced, the first one's set-up out
# Each run's cost is counted from the start of the loop: a run of 0 s of the
# same command (plug-in loading, set-up) is subtracted. Beside each total
# stands the chip model's share (its register accesses and queries,
# inclusive), so the simulator's part shows apart from the agent's. Wall
# time is the one figure that a busy machine changes: it is printed and
# judged here, in a script, never in a test.
# Exit status 1 when a target is missed.
#
#   RACK_SIZES   boards of the racks counted under callgrind (default "100 1000 10000")
#   RACK_BOARDS  boards of the large native rack run (default 10000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc 2>/dev/null || echo 2)" --target sb820-sim Sb820Agent \
  metrics_scrape_count >/dev/null
sim=build-bench/sb820-sim
demo=examples/demo.json
fans64=sim/bench/fans64.json
replaced=sim/bench/replaced-fan.json
read -r -a rackSizes <<<"${RACK_SIZES:-100 1000 10000}"
rackBoards=${RACK_BOARDS:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/verdict.sh
source scripts/verdict.sh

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
    grep '\[' | awk '{ gsub(",", "", $1); sum += $1 } END { printf "%.0f\n", sum }'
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

echo "== start-up of a board of 64, 128 and 256 fans and as many sensors, as a fan and a sensor add to it"
python3 - "$fans64" "$work" <<'PYTHON'
import json, sys
board = json.load(open(sys.argv[1]))
sensors = board["sensors"]
for n in (64, 128, 256):
    board["fans"] = [{"id": i, "group": i % 5 + 1, "maxRpm": 10000} for i in range(n)]
    board["sensors"] = [dict(sensors[i % len(sensors)], input=i) for i in range(n)]
    json.dump(board, open(f"{sys.argv[2]}/fans{n}.json", "w"))
PYTHON
start64=$(run start64 "$work/fans64.json" --until 0)
start128=$(run start128 "$work/fans128.json" --until 0)
start256=$(run start256 "$work/fans256.json" --until 0)
perFan64=$(( (start128 - start64) / 64 ))
perFan256=$(( (start256 - start128) / 128 ))
growth=$(awk -v a="$perFan64" -v b="$perFan256" 'BEGIN { printf "%.2f", b / a }')
printf '  a fan and a sensor add %s instructions from 64 to 128, %s from 128 to 256: %s x   target 1.25: ' \
  "$perFan64" "$perFan256" "$growth"
verdict "$growth" 1.25

echo "== half a day of a board whose fan is replaced far above its new curve"
python3 -c 'import json, sys; b = json.load(open(sys.argv[1])); b["events"] = []; json.dump(b, open(sys.argv[2], "w"))' \
  "$replaced" "$work/unreplaced.json"
base=$(run replaced0 "$replaced" --until 0)
half=$(( $(run replacedHalf "$replaced") - base ))
unreplaced=$(( $(run unreplacedHalf "$work/unreplaced.json") - base ))
ratio=$(awk -v a="$half" -v b="$unreplaced" 'BEGIN { printf "%.2f", a / b }')
printf '  replaced: %s   unreplaced: %s   %s x   target 1.5: ' "$(giga "$half")" "$(giga "$unreplaced")" "$ratio"
verdict "$ratio" 1.5

echo "== a rack of demo boards: instructions per board-hour (the minute from 60 to 120 s)"
least=0
most=0
for n in "${rackSizes[@]}"; do
  early=$(run "rack60x$n" "$demo" --until 60 --boards "$n")
  late=$(run "rack120x$n" "$demo" --until 120 --boards "$n")
  perBoardHour=$(( (late - early) * 60 / n ))
  share=$(( ($(chip "rack120x$n") - $(chip "rack60x$n")) * 60 / n ))
  echo "  $n boards: $(giga "$perBoardHour") a board-hour, chip model $(giga "$share")"
  if [ "$least" -eq 0 ] || [ "$perBoardHour" -lt "$least" ]; then least=$perBoardHour; fi
  if [ "$perBoardHour" -gt "$most" ]; then most=$perBoardHour; fi
done
spread=$(awk -v a="$least" -v b="$most" 'BEGIN { printf "%.3f", b / a }')
printf '  the most over the least: %s   target 1.05: ' "$spread"
verdict "$spread" 1.05

echo "== the rack natively, one simulated hour of demo boards"
# measured NAME BOARDS: wall seconds and peak KiB of one run, into NAME_wall and NAME_peak.
measured() {
  local start end peak
  start=$(date +%s.%N)
  peak=$(/usr/bin/time -f %M "$sim" --quiet "$demo" --until 3600 --boards "$2" 2>&1 >/dev/null | tail -1)
  end=$(date +%s.%N)
  printf -v "$1_wall" '%s' "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')"
  printf -v "$1_peak" '%s' "$peak"
}
measured one 1
# The small rack's wall time is short, so the least of three runs stands for it.
smallWall=
for _ in 1 2 3; do
  measured small 100
  if [ -z "$smallWall" ] || awk -v a="$small_wall" -v b="$smallWall" 'BEGIN { exit !(a < b) }'; then
    smallWall=$small_wall
  fi
done
measured large "$rackBoards"
smallPerBoard=$(awk -v w="$smallWall" 'BEGIN { printf "%.2f", w * 1000 / 100 }')
largePerBoard=$(awk -v w="$large_wall" -v n="$rackBoards" 'BEGIN { printf "%.2f", w * 1000 / n }')
slower=$(awk -v a="$smallPerBoard" -v b="$largePerBoard" 'BEGIN { printf "%.2f", b / a }')
echo "  100 boards: $smallWall s, $smallPerBoard ms a board-hour;" \
     "$rackBoards boards: $large_wall s, $largePerBoard ms a board-hour"
printf '  wall time a board-hour at %s boards over at 100: %s x   target 1.5: ' "$rackBoards" "$slower"
verdict "$slower" 1.5
perBoard=$(awk -v m="$large_peak" -v o="$one_peak" -v n="$rackBoards" 'BEGIN { printf "%.1f", (m - o) / (n - 1) }')
echo "  peak $large_peak KiB at $rackBoards boards, $one_peak KiB for one board"
printf '  memory a board adds: %s KiB   target 40 KiB: ' "$perBoard"
verdict "$perBoard" 40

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
