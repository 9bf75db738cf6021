#!/usr/bin/env bash
# scripts/lint.sh on a small tree of its own (a temporary git repository
# with the repository's .clang-format and .clang-tidy): what it reports, for
# which files, with which exit status. Needs clang-format-14, clang-tidy-14,
# clang++, cmake and ninja, as the lint step itself does.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/common" "$tree/tools"
cp "$repo/scripts/lint.sh" "$tree/scripts/"
cp "$repo/.clang-format" "$repo/.clang-tidy" "$tree/"
cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(linted CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(linted STATIC common/Clean.cpp common/Bad.cpp tools/Use.cpp)
target_include_directories(linted PRIVATE ${PROJECT_SOURCE_DIR})
CMAKE
cat >"$tree/common/Clean.h" <<'CPP'
#pragma once
int clean(int x);
CPP
cat >"$tree/common/Clean.cpp" <<'CPP'
#include "common/Clean.h"

int clean(int x) { return x + 1; }
CPP
# A header finding seen from two sources; one header reached only as
# tools/../common/Only.h.
cat >"$tree/common/Bad.h" <<'CPP'
#pragma once
#include <stdlib.h>
int bad(int x);
CPP
cat >"$tree/common/Bad.cpp" <<'CPP'
#include "common/Bad.h"

int bad(int x)   { return x * 2; }
CPP
cat >"$tree/common/Only.h" <<'CPP'
#pragma once
#include <string.h>
CPP
cat >"$tree/tools/Use.cpp" <<'CPP'
#include "../common/Bad.h"
#include "../common/Only.h"

int use(int x) { return bad(x); }
CPP
git -C "$tree" init -q
git -C "$tree" add .

failures=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT ARGS...: the report (standard
# output) must be exactly EXPECTED_OUTPUT.
check() {
  local name=$1 want_status=$2 want_out=$3 status=0 out
  shift 3
  out=$(bash "$tree/scripts/lint.sh" -j 2 "$@" 2>"$tree/stderr") || status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  output:"; sed 's/^/    /' <<<"$out"
    echo "  wanted:"; sed 's/^/    /' <<<"$want_out"
    echo "  stderr:"; sed 's/^/    /' "$tree/stderr"
    failures=$((failures + 1))
  fi
}

header="common/Bad.h:2:10: modernize-deprecated-headers: inclusion of deprecated C++ header 'stdlib.h'; consider using 'cstdlib' instead"
format="common/Bad.cpp:3:15: clang-format: code should be clang-formatted"
only="common/Only.h:2:10: modernize-deprecated-headers: inclusion of deprecated C++ header 'string.h'; consider using 'cstring' instead"
check "whole tree: each finding once, sorted" 1 "$format
$header
$only"
check "a header alone, through its sibling" 1 "$header" common/Bad.h
check "a header alone, through a relative include" 1 "$only" common/Only.h
check "only the files asked about" 0 "lint: 2 file(s) clean" common/Clean.cpp common/Clean.h
check "format only" 1 "$format" --format-only common/Bad.cpp
check "fix rewrites, then checks" 0 "lint: 1 file(s) clean" --fix common/Bad.cpp
check "unknown option" 2 "" --bogus
check "not a C++ file" 2 "" CMakeLists.txt
check "missing file" 2 "" common/Missing.cpp
check "no jobs" 2 "" -j 0 common/Clean.cpp
grep -q 'int bad(int x) { return x \* 2; }' "$tree/common/Bad.cpp" || {
  echo "FAIL --fix left common/Bad.cpp unformatted"
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ] && echo "lint_test: all cases passed"
exit $((failures > 0))
