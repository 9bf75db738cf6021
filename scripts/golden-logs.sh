#!/usr/bin/env bash
# Writes the stored event logs of sim/test/golden/ anew from the built
# simulator (build/sb820-sim, or the one given), with the command lines the
# test sim_golden_test runs. For a change of behaviour that is meant: look at
# `git diff sim/test/golden/` before committing what it wrote.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
sim=${1:-build/sb820-sim}
trace=(--quiet --trace Sb820Agent/0-9 --log)
"$sim" "${trace[@]}" sim/test/golden/demo-trace.jsonl
"$sim" examples/registers.json "${trace[@]}" sim/test/golden/registers-trace.jsonl
git diff --stat -- sim/test/golden/
