#!/usr/bin/env bash
# Sets up, then builds and runs every test twice: the normal build (preset
# "default", in build/) and the AddressSanitizer + UndefinedBehaviorSanitizer
# build (preset "sanitize", in build-sanitize/). Fails on the first step or
# test that fails. After the default build, scripts/lint.sh checks every
# tracked C++ file against .clang-format and .clang-tidy (clang-tidy is the
# long step: about 20 to 25 CPU-minutes over all processors). Then every fuzz
# harness runs briefly on its corpus (scripts/fuzz.sh; SB820_FUZZ_SECONDS
# each, default 10).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

for preset in default sanitize; do
  echo "== $preset: configure"
  cmake --preset "$preset"
  echo "== $preset: build"
  cmake --build --preset "$preset" --parallel "$jobs"
  if [ "$preset" = default ]; then
    echo "== lint: clang-format and clang-tidy"
    bash scripts/lint.sh -j "$jobs"
  fi
  echo "== $preset: test"
  ctest --preset "$preset" --parallel "$jobs"
done
echo "== fuzz: each harness ${SB820_FUZZ_SECONDS:-10} s"
bash scripts/fuzz.sh "${SB820_FUZZ_SECONDS:-10}"
echo "== all tests passed"
