#!/usr/bin/env bash
# Instruction counts of the agent's hot paths, with callgrind:
#
#   - one fan poll and one temperature pass on the simulator's demo board
#     (tracing off): the poll function's instructions, the simulator's own
#     side (the chip model behind the hardware access, the status watch on
#     the records) taken out, and the heap allocations made in them. The
#     board runs for T and for 2T simulated seconds and the two runs are
#     differenced, so start-up and the demo's timeline drop out and what is
#     left is the steady state;
#   - one turn of the activity loop that fires a clock expiry re-armed among
#     N armed timers, the framework's whole loop and libevent's on the same
#     schedule in one binary (N = 1,000 and 100,000; after one period of
#     warm-up, M and 2M expiries differenced).
#
# Targets, each line ending in "met" or "MISSED" (exit status 1 when one is
# missed): the fan poll at most 1,288 instructions and the temperature pass
# at most 868 (the figures before the loop's rework: no regression), no
# allocation in either, and the framework's loop turn at most 0.3 times
# libevent's at both N.
#
# Usage: scripts/callgrind.sh [BUILD_DIR]   (default: build-bench, configured
# and built with the "bench" preset; another build directory must hold
# sb820-sim and the plug-in, and for the clock comparison clock_fire_bench).
# T (seconds) and M (expiries) may be set in the environment.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build-bench}
T=${T:-200}
M=${M:-20000}
if [ "$build" = build-bench ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --parallel 4 --target sb820-sim Sb820Agent clock_fire_bench >/dev/null
fi
for tool in valgrind python3; do
  command -v "$tool" >/dev/null || { echo "callgrind.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset KIVTRACE
# shellcheck source=scripts/verdict.sh
source scripts/verdict.sh

# callgrind OUT FUNCTION COMMAND...: collects inside FUNCTION only.
callgrind() {
  local out=$1 fn=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out" --compress-strings=no --compress-pos=no \
    --collect-atstart=no --toggle-collect="$fn" --separate-callers30=malloc --separate-callers30=calloc \
    --separate-callers30=realloc "$@" >/dev/null 2>"$out.err" || { cat "$out.err" >&2; exit 1; }
}

# cost FILE FUNCTION: the key=value line of scripts/callgrind_cost.py.
cost() {
  python3 scripts/callgrind_cost.py "$1" --calls "$2" --exclude 'Sim::Model::' --exclude 'Sim::RegisterChip::' \
    --exclude 'Sim::LoggedHam::' --exclude 'Sim::StatusWatch::'
}
field() { sed -n "s/.*\\b$2=\\([0-9]*\\).*/\\1/p" <<<"$1"; }

# per RUN1 RUN2 KEY COUNT_KEY FORMAT: the difference of KEY over the difference of COUNT_KEY.
per() {
  awk -v a="$(field "$1" "$3")" -v b="$(field "$2" "$3")" -v m="$(field "$1" "$4")" -v n="$(field "$2" "$4")" \
    -v format="$5" 'BEGIN { if (n == m) { print "n/a"; exit } printf format, (b - a) / (n - m) }'
}

echo "demo board, steady state (runs of $T s and $((2 * T)) s differenced)"
for path in "fan poll:Sb820::FanCtrl::KivHwConfig::handleTime():1288" \
            "temperature pass:Sb820::TempCtrl::KivTemp::handleTime():868"; do
  name=${path%%:*}
  rest=${path#*:}
  fn=${rest%:*}
  limit=${rest##*:}
  callgrind "$work/a" "$fn" "$build/sb820-sim" --quiet --until "$T"
  callgrind "$work/b" "$fn" "$build/sb820-sim" --quiet --until "$((2 * T))"
  a=$(cost "$work/a" "$fn")
  b=$(cost "$work/b" "$fn")
  instructions=$(per "$a" "$b" instructions calls %.0f)
  allocations=$(per "$a" "$b" allocations calls %.2f)
  printf '  %-17s %6s instructions, %s allocations  (%s calls differenced)  target %s and 0: ' "$name:" \
    "$instructions" "$allocations" "$(($(field "$b" calls) - $(field "$a" calls)))" "$limit"
  if [ "$allocations" = "0.00" ]; then verdict "$instructions" "$limit"; else verdict 1 0; fi
done

if [ ! -x "$build/clock_fire_bench" ]; then
  echo "loop turn: $build has no clock_fire_bench (a benchmark build has it)"
  exit $missed
fi
echo "a loop turn firing one clock expiry re-armed among N timers ($M and $((2 * M)) expiries differenced)"
declare -A per_fire=()
for n in 1000 100000; do
  for which in kiv libevent; do
    case $which in
      kiv) schedule=KivSchedule ;;
      libevent) schedule=LibeventSchedule ;;
    esac
    fn="void (anonymous namespace)::runFires<(anonymous namespace)::$schedule>((anonymous namespace)::$schedule&, long)"
    callgrind "$work/a" "$fn" "$build/clock_fire_bench" --fires "$which" "$n" "$M"
    callgrind "$work/b" "$fn" "$build/clock_fire_bench" --fires "$which" "$n" "$((2 * M))"
    ia=$(field "$(cost "$work/a" "$fn")" instructions)
    ib=$(field "$(cost "$work/b" "$fn")" instructions)
    per_fire[$which]=$(awk -v a="$ia" -v b="$ib" -v m="$M" 'BEGIN { printf "%.0f", (b - a) / m }')
  done
  ratio=$(awk -v k="${per_fire[kiv]}" -v l="${per_fire[libevent]}" 'BEGIN { printf "%.2f", k / l }')
  printf '  N = %-7s framework loop %5s, libevent %5s instructions a turn: ratio %s  target 0.3: ' "$n" \
    "${per_fire[kiv]}" "${per_fire[libevent]}" "$ratio"
  verdict "$ratio" 0.3
done
exit $missed
