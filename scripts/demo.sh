#!/usr/bin/env bash
# Sets up, builds what the demo needs (the simulator and the plug-in, in the
# normal preset; the tests build in scripts/test.sh), and runs the board
# simulator on its built-in demo board (arguments are passed on to it, e.g.
# --until 120, --no-plot or --boards 1000).
#
# --help and --version answer at once, before any set-up or build (with
# nothing but bash's own commands, so they work on a machine with nothing
# installed); the simulator's own help follows once it is built.
set -euo pipefail
here=${BASH_SOURCE[0]%/*}
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
cd "$here/.."

for arg in "$@"; do
  case "$arg" in
    -h | --help)
      printf '%s\n' \
        "usage: bash scripts/demo.sh [SIMULATOR OPTIONS] [SCENARIO.json]" \
        "" \
        "Installs what is missing (Debian packages), builds the simulator and the plug-in into build/," \
        "and runs ./build/sb820-sim: without a scenario, the built-in demo board (120 simulated" \
        "seconds, a summary and the plot sb820-demo.png). Every option goes to the simulator, e.g." \
        "  bash scripts/demo.sh --no-plot --until 3600" \
        "  bash scripts/demo.sh --boards 1000 --no-plot" \
        "  bash scripts/demo.sh examples/bus-faults.json --log -" \
        "The options and the scenario format: docs/sim-contract.md."
      if [ -x build/sb820-sim ]; then
        printf '\n'
        exec ./build/sb820-sim --help
      fi
      printf '%s\n' "Once built, ./build/sb820-sim --help lists the simulator's options."
      exit 0
      ;;
    --version)
      if [ -x build/sb820-sim ]; then exec ./build/sb820-sim --version; fi
      # The version the build will carry, read from the project's declaration.
      while IFS= read -r line; do
        if [[ $line =~ ^project\(sb820\ VERSION\ ([0-9.]+) ]]; then
          printf 'sb820-sim %s (not built yet)\n' "${BASH_REMATCH[1]}"
          exit 0
        fi
      done <CMakeLists.txt
      exit 1
      ;;
    --) break ;;
  esac
done

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --parallel "$(nproc 2>/dev/null || echo 2)" --target sb820-sim Sb820Agent

exec ./build/sb820-sim "$@"
