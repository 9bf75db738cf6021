#!/usr/bin/env bash
# Sets up, builds the normal preset, and runs the board simulator on its
# built-in demo board (arguments are passed on to it, e.g. --until 120).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --parallel "$(nproc 2>/dev/null || echo 2)"

exec ./build/sb820-sim "$@"
