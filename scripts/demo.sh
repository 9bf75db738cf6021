#!/usr/bin/env bash
# Sets up, builds what the demo needs (the simulator and the plug-in, in the
# normal preset; the tests build in scripts/test.sh), and runs the board
# simulator on its built-in demo board (arguments are passed on to it, e.g.
# --until 120, --no-plot or --boards 1000).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --parallel "$(nproc 2>/dev/null || echo 2)" --target sb820-sim Sb820Agent

exec ./build/sb820-sim "$@"
