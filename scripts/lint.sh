#!/usr/bin/env bash
# Checks the project's own C++ files against the repository's .clang-format
# and .clang-tidy, and exits 1 on any finding, one line each:
#   path:line:col: check: message
# With no FILES it checks every tracked *.cpp and *.h. clang-tidy reads a
# header through the sources that include it (HeaderFilterRegex), so a header
# given alone is checked through its sibling source or a source that
# includes it, and only findings inside the given files are reported.
#
# The compile commands come from build-lint/, a configure-only tree with the
# benchmarks and the fuzz harnesses switched on, so that every tracked source
# has one; nothing is compiled there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd -P)

usage() {
  cat <<'EOF'
usage: scripts/lint.sh [--fix] [--format-only | --tidy-only] [-j JOBS] [FILES...]
  FILES          C++ files (*.cpp, *.h) to check; default: every tracked one
  --fix          rewrite the files with clang-format first, then check
  --format-only  run clang-format only (a second or two for the whole tree)
  --tidy-only    run clang-tidy only
  --analyzer     add clang's path-sensitive analyser (clang-analyzer-*; two to
                 four times slower, so not part of CI)
  -j JOBS        parallel clang-tidy runs (default: the number of processors)
Exit status: 0 clean, 1 findings, 2 bad usage or a tool missing.
EOF
}

fail_usage() {
  echo "lint: $1" >&2
  usage >&2
  exit 2
}

fail_file() {
  echo "lint: $1" >&2
  exit 2
}

fix=0
run_format=1
run_tidy=1
tidy_checks=""
jobs=$(nproc 2>/dev/null || echo 2)
while [ $# -gt 0 ]; do
  case "$1" in
    --fix) fix=1 ;;
    --format-only) run_tidy=0 ;;
    --tidy-only) run_format=0 ;;
    --analyzer) tidy_checks="--checks=clang-analyzer-*" ;;
    -j)
      [ $# -ge 2 ] || fail_usage "-j needs a number"
      jobs=$2
      shift
      ;;
    -j*) jobs=${1#-j} ;;
    -h | --help)
      usage
      exit 0
      ;;
    --)
      shift
      break
      ;;
    -*) fail_usage "unknown option '$1'" ;;
    *) break ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail_usage "-j needs a positive number, not '$jobs'"
[ $run_format -eq 1 ] || [ $run_tidy -eq 1 ] || fail_usage "--format-only and --tidy-only exclude each other"

for tool in clang-format-14 clang-tidy-14; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "lint: $tool not found (bash scripts/setup.sh installs it)" >&2
    exit 2
  }
done

# The files to check, as paths relative to the tree's root.
files=()
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  for f in "$@"; do
    case "$f" in
      *.cpp | *.h) ;;
      *) fail_file "'$f' is not a C++ file (*.cpp or *.h)" ;;
    esac
    [ -f "$f" ] || fail_file "no such file: '$f'"
    abs=$(realpath "$f")
    case "$abs" in
      "$root"/*) files+=("${abs#"$root"/}") ;;
      *) fail_file "'$f' is outside this tree" ;;
    esac
  done
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
findings="$tmp/findings"
: >"$findings"

if [ $fix -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 16 clang-format-14 -i
fi

if [ $run_format -eq 1 ]; then
  # One line per source line that differs from the format (its first
  # difference), without the code excerpt. One process: parallel ones would
  # interleave their diagnostics mid-line.
  printf '%s\0' "${files[@]}" | xargs -0 clang-format-14 --dry-run 2>&1 |
    sed -nE 's/^([^ :]+):([0-9]+):([0-9]+): (warning|error): (.*) \[-Wclang-format-violations\]$/\1:\2:\3: clang-format: \5/p' |
    awk -F ':' '!seen[$1 FS $2]++' >>"$findings" || true
fi

if [ $run_tidy -eq 1 ]; then
  lint_dir="$root/build-lint"
  if ! cmake -S "$root" -B "$lint_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSB820_BUILD_TESTS=ON -DSB820_BUILD_BENCHMARKS=ON -DSB820_FUZZ=ON >"$tmp/configure.log" 2>&1; then
    cat "$tmp/configure.log" >&2
    echo "lint: configuring $lint_dir for its compile commands failed" >&2
    exit 2
  fi
  database="$lint_dir/compile_commands.json"

  # A source that includes header $1, directly or through other headers
  # (at most 8 deep): its sibling source if it has one, else the first found.
  source_through() {
    local header=$1 depth=$2 candidate included relative sibling
    sibling="${header%.h}.cpp"
    if [ -f "$sibling" ] && grep -qF "\"file\": \"$root/$sibling\"" "$database"; then
      echo "$sibling"
      return 0
    fi
    [ "$depth" -lt 8 ] || return 1
    while IFS= read -r candidate; do
      while IFS= read -r included; do
        # Named from the tree's root or an include folder, or relative to
        # the includer ("../test/X.h").
        relative=$(realpath -m --relative-to="$root" "$(dirname "$candidate")/$included")
        case "$header" in
          "$included" | */"$included" | "$relative")
            case "$candidate" in
              *.cpp)
                echo "$candidate"
                return 0
                ;;
              *.h) source_through "$candidate" $((depth + 1)) && return 0 ;;
            esac
            ;;
        esac
      done < <(sed -nE 's/^#include "([^"]*)".*/\1/p' "$candidate")
    done < <(git grep -lF "$(basename "$header")\"" -- '*.cpp' '*.h' || true)
    return 1
  }

  # The sources to run clang-tidy on: the given sources, and for each given
  # header a source that includes it. On the whole tree every header is seen
  # through the sources already.
  sources="$tmp/sources"
  : >"$sources"
  for f in "${files[@]}"; do
    case "$f" in
      *.cpp) echo "$f" >>"$sources" ;;
      *.h)
        [ $# -gt 0 ] || continue
        if includer=$(source_through "$f" 0); then
          echo "$includer" >>"$sources"
        else
          echo "lint: note: no source includes $f; clang-tidy does not see it" >&2
        fi
        ;;
    esac
  done
  sort -u -o "$sources" "$sources"
  while IFS= read -r s; do
    grep -qF "\"file\": \"$root/$s\"" "$database" ||
      echo "$s:1:1: clang-tidy: no compile command (is it listed in a CMakeLists.txt?)" >>"$findings"
  done <"$sources"

  # One log per source, so that parallel runs never interleave their lines;
  # a run killed by a signal (a crash of clang-tidy) leaves a finding of its own.
  mkdir "$tmp/tidy"
  export tmp database tidy_checks
  tr '\n' '\0' <"$sources" | xargs -0 -r -P "$jobs" -n 1 sh -c '
    log=$(mktemp "$tmp/tidy/XXXXXX")
    clang-tidy-14 --quiet ${tidy_checks:+"$tidy_checks"} -p "$database" "$1" >"$log.log" 2>&1 && rc=0 || rc=$?
    [ "$rc" -lt 128 ] || echo "$1:1:1: clang-tidy: stopped by signal $((rc - 128))" >"$log.crash"' sh
  # Findings (warnings and compile errors) in this tree's tracked files only:
  # a header is reported once however many sources include it.
  git ls-files '*.cpp' '*.h' | sed "s|^|$root/|" >"$tmp/tracked"
  cat "$tmp/tidy/"*.log 2>/dev/null |
    sed -nE 's/^(\/[^:]+):([0-9]+):([0-9]+): (warning|error): (.*) \[([^],]+)(,-warnings-as-errors)?\]$/\1\t\2:\3: \6: \5/p' |
    awk -F '\t' -v tracked="$tmp/tracked" '
      # An include like "../test/X.h" shows as dir/../test/X.h: fold the dots.
      function normal(path,   n, part, out, i, depth) {
        n = split(path, part, "/"); depth = 0
        for (i = 2; i <= n; i++) {
          if (part[i] == "." || part[i] == "") continue
          if (part[i] == "..") { if (depth > 0) depth--; continue }
          out[++depth] = part[i]
        }
        path = ""
        for (i = 1; i <= depth; i++) path = path "/" out[i]
        return path
      }
      BEGIN { while ((getline t < tracked) > 0) keep[t] = 1 }
      { file = normal($1) }
      keep[file] { print file ":" $2 }' |
    sed "s|^$root/||" >>"$findings"
  # A source that did not compile for clang-tidy (its errors may lie in a
  # system header, which is not reported above).
  cat "$tmp/tidy/"*.log 2>/dev/null |
    sed -nE "s|^Error while processing $root/(.*)\.\$|\1:1:1: clang-tidy: did not compile|p" >>"$findings"
  cat "$tmp/tidy/"*.crash 2>/dev/null >>"$findings" || true
fi

# Only findings in the files asked about, each once, in file order.
printf '%s\n' "${files[@]}" >"$tmp/asked"
awk -F ':' -v asked="$tmp/asked" 'BEGIN { while ((getline a < asked) > 0) want[a] = 1 } want[$1]' "$findings" |
  sort -t: -k1,1 -k2,2n -k3,3n | uniq >"$tmp/report"
if [ -s "$tmp/report" ]; then
  cat "$tmp/report"
  echo "lint: $(wc -l <"$tmp/report") finding(s) in $(cut -d: -f1 "$tmp/report" | sort -u | wc -l) file(s)" >&2
  exit 1
fi
echo "lint: ${#files[@]} file(s) clean"
