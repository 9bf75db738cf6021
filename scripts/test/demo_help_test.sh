#!/usr/bin/env bash
# scripts/demo.sh --help and --version answer before any set-up or build: in
# a tree of its own with nothing on the PATH (no apt-get, no cmake), they
# still answer; once a simulator is built, its own help and version follow.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$repo/scripts/demo.sh" "$tree/scripts/"
grep '^project(' "$repo/CMakeLists.txt" >"$tree/CMakeLists.txt"
version=$(sed -n 's/^project(sb820 VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

fail() {
  echo "demo_help_test: $1" >&2
  exit 1
}
bare() { env -i PATH=/nonexistent /bin/bash "$@"; }

out=$(bare "$tree/scripts/demo.sh" --help) || fail "--help failed before a build"
[[ $out == "usage: bash scripts/demo.sh"* ]] || fail "--help says: $out"
[[ $out == *"Once built, ./build/sb820-sim --help"* ]] || fail "--help does not say where the rest is: $out"
out=$(cd "$tree" && bare scripts/demo.sh --no-plot -h) || fail "-h after another option failed"
[[ $out == "usage:"* ]] || fail "-h says: $out"
out=$(bare "$tree/scripts/demo.sh" --version) || fail "--version failed before a build"
[ "$out" = "sb820-sim $version (not built yet)" ] || fail "--version says: $out"

# A built simulator (here a stand-in) answers the rest.
mkdir -p "$tree/build"
printf '#!/bin/bash\necho "simulator: $*"\n' >"$tree/build/sb820-sim"
chmod +x "$tree/build/sb820-sim"
out=$(bare "$tree/scripts/demo.sh" --help) || fail "--help failed with a build"
[[ $out == "usage:"*"simulator: --help" ]] || fail "--help with a build says: $out"
out=$(bare "$tree/scripts/demo.sh" --version) || fail "--version failed with a build"
[ "$out" = "simulator: --version" ] || fail "--version with a build says: $out"
echo "demo_help_test: ok"
