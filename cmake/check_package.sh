#!/usr/bin/env bash
# check_package.sh BUILD_DIR: builds the Debian package of the build with
# cpack, checks it with Debian's lintian (no error allowed), unpacks it into
# a temporary root and runs what a new user would from there: the runner
# on the example board file with the simulated chip, serving HTTP, stopped
# by SIGTERM; the simulator; the man pages and the completion scripts. The
# unit is checked with systemd-analyze where it is installed.
set -euo pipefail
build=$1
work=$(mktemp -d)
runner_pid=
cleanup() {
  if [ -n "$runner_pid" ]; then kill "$runner_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

for tool in cpack lintian dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/sb820_*.deb)
# Warnings are allowed (CPack's ldconfig calls for the private libraries); errors are not.
status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors on $deb"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/sb820-agent-runner usr/bin/sb820-sim usr/bin/sb820-chip-file usr/bin/sb820-step-report \
         usr/bin/sb820-soak usr/lib/sb820/libSb820Agent.so usr/lib/sb820/libkiv.so \
         usr/lib/systemd/system/sb820-agent-runner.service usr/share/sb820/examples/board.json \
         usr/share/sb820/sb820-agent-runner.default usr/share/man/man1/sb820-agent-runner.1.gz \
         usr/share/bash-completion/completions/sb820-agent-runner usr/share/doc/sb820/copyright; do
  [ -e "$root/$f" ] || fail "not in the package: /$f"
done
zcat "$root/usr/share/man/man1/sb820-agent-runner.1.gz" | grep -q 'i2c:PATH@ADDR' || fail "the runner's man page lacks its buses"
for c in "$root"/usr/share/bash-completion/completions/*; do bash -n "$c" || fail "bad completion script $c"; done

"$root/usr/bin/sb820-agent-runner" --version | grep -q '^sb820-agent-runner ' || fail "no --version"
"$root/usr/bin/sb820-agent-runner" --board "$root/usr/share/sb820/examples/board.json" --bus sim --serve 0 \
  2>"$work/runner.log" &
runner_pid=$!
for _ in $(seq 100); do
  grep -q 'serving cell 0' "$work/runner.log" && break
  sleep 0.1
done
url=$(grep -o 'serving http://[^ ]*' "$work/runner.log" | cut -d' ' -f2)
[ -n "$url" ] || { cat "$work/runner.log"; fail "the installed runner serves nothing"; }
python3 - "$url" <<'PY' || fail "the installed runner's board is not served"
import json, sys, time, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    board = json.loads(opener.open(sys.argv[1] + "api/board", timeout=5).read())
    if all(f["health"] == 1 for f in board["fans"]) and len(board["fans"]) == 4:
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
PY
kill -TERM "$runner_pid"
wait "$runner_pid" || fail "the installed runner did not stop cleanly"
runner_pid=
grep -q 'stopped: fans failed: none of 4' "$work/runner.log" || { cat "$work/runner.log"; fail "no orderly stop"; }

(cd "$work" && "$root/usr/bin/sb820-sim" --quiet --until 5 "$root/usr/share/sb820/examples/registers.json") ||
  fail "the installed simulator does not run"

if command -v systemd-analyze >/dev/null; then
  # Only the unit's own mistakes count: this machine may lack the programs it names.
  if systemd-analyze verify "$root/usr/lib/systemd/system/sb820-agent-runner.service" 2>&1 |
      grep -Ei 'unknown (key|section)|invalid|failed to parse|bad-setting'; then
    fail "the unit has settings systemd does not take"
  fi
fi
echo "package $(basename "$deb") built, checked with lintian, and run from $root"
