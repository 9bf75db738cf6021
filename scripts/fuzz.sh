#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz": clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one: first every kept
# regression case of fuzz/regressions/ once, then new inputs grown from its
# seed corpus for SECONDS seconds. New corpus entries go to a temporary
# folder; an input that makes a harness fail is written to
# build-fuzz/findings/ and the script stops with a nonzero status.
#
#   scripts/fuzz.sh                  a few seconds each (the CI step)
#   scripts/fuzz.sh 3600             an hour each
#   scripts/fuzz.sh 600 fuzz_run     one harness, ten minutes
#
# A finding worth keeping is copied into fuzz/regressions/<corpus>/ so that
# every later run repeats it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-10}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fuzz_scenario fuzz_text fuzz_run)

# Each harness's seeds and regression cases.
declare -A seeds=([fuzz_scenario]="examples" [fuzz_text]="fuzz/corpus/text" [fuzz_run]="examples")
declare -A dictionaries=([fuzz_scenario]="fuzz/scenario.dict" [fuzz_run]="fuzz/scenario.dict")
declare -A regressions=([fuzz_scenario]="fuzz/regressions/scenario" [fuzz_text]="fuzz/regressions/text"
                        [fuzz_run]="fuzz/regressions/scenario")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc 2>/dev/null || echo 2)" --target "${harnesses[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings
for h in "${harnesses[@]}"; do
  [ -n "${seeds[$h]:-}" ] || { echo "fuzz: no harness $h" >&2; exit 2; }
  options=(-timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=build-fuzz/findings/$h-")
  [ -z "${dictionaries[$h]:-}" ] || options+=("-dict=${dictionaries[$h]}")
  shopt -s nullglob
  cases=("${regressions[$h]}"/*)
  shopt -u nullglob
  if [ ${#cases[@]} -gt 0 ]; then
    echo "== $h: ${#cases[@]} regression cases"
    "./build-fuzz/$h" "${options[@]}" "${cases[@]}" 2>"$work/$h.regressions" ||
      { cat "$work/$h.regressions" >&2; exit 1; }
  fi
  echo "== $h: ${seconds} s from ${seeds[$h]}"
  mkdir -p "$work/$h"
  "./build-fuzz/$h" "${options[@]}" -max_len=8192 -max_total_time="$seconds" "$work/$h" "${seeds[$h]}" \
    2>"$work/$h.log" || { tail -n 60 "$work/$h.log" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$work/$h.log" || true
done
echo "== fuzz: no findings"
