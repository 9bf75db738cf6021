#!/usr/bin/env bash
# check_install.sh BUILD_DIR: installs the build into a temporary prefix and
# runs what it installed from there: the simulator (the demo board, which
# finds the plug-in in ../lib/sb820) and the agent runner on the example
# board file with the simulated chip, with the examples and docs in place.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/sb820-sim bin/sb820-agent-runner lib/sb820/libSb820Agent.so lib/sb820/libkiv.so \
         share/sb820/examples/demo.json share/sb820/examples/board.json share/doc/sb820/README.md \
         share/doc/sb820/docs/sim-contract.md lib/systemd/system/sb820-agent-runner.service \
         share/sb820/prometheus/sb820-alerts.yml share/sb820/prometheus/prometheus-fleet.yml \
         share/sb820/prometheus/sb820-fleet-targets; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cd "$prefix"
"$prefix/bin/sb820-sim" --quiet --until 5 --log "$prefix/demo.jsonl"
grep -q '"ev":"mount"' "$prefix/demo.jsonl" || { echo "the installed simulator ran no agent"; exit 1; }
"$prefix/bin/sb820-sim" --quiet --until 5 "$prefix/share/sb820/examples/registers.json"
"$prefix/bin/sb820-agent-runner" --board "$prefix/share/sb820/examples/board.json" --bus sim --until 1
echo "installed and ran from $prefix"
