#!/usr/bin/env bash
# Requests per second of /metrics as a load generator sees them: sb820-sim
# on the wall clock serving 1, then 100 demo boards on loopback, and ab
# (apache2-utils) asking for /metrics on 1 and 4 kept-alive connections,
# plain and gzip-compressed (as Prometheus asks). Prints a table; a
# benchmark, not a test (the figures are the machine's).
#
#   bridge/http/bench/scrape_rate.sh [BUILD_DIR]
#
# BUILD_DIR (default build-bench, built with the "bench" preset) holds
# sb820-sim and the plug-in. SECONDS_EACH (default 5) is each measurement's
# length; KEEP_ALIVE=0 opens a connection per request. Every process it
# starts is stopped by its id.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."

build=${1:-build-bench}
seconds=${SECONDS_EACH:-5}
keepAlive=(-k)
if [ "${KEEP_ALIVE:-1}" = 0 ]; then keepAlive=(); fi
if [ "$build" = build-bench ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --parallel 4 --target sb820-sim Sb820Agent >/dev/null
fi
command -v ab >/dev/null || { echo "scrape_rate.sh: ab is needed (apache2-utils; scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
sim=
stop() {
  if [ -n "$sim" ]; then
    kill -INT "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=
  fi
}
trap 'stop; rm -rf "$work"' EXIT

# serve BOARDS: starts the simulator serving that many demo boards; sets url.
serve() {
  "$build/sb820-sim" --realtime --until inf --quiet --serve 127.0.0.1:0 --boards "$1" 2>"$work/sim.err" &
  sim=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n 's/.*serving \(http:\/\/127\.0\.0\.1:[0-9]*\/\).*/\1/p' "$work/sim.err" | head -1)
    if [ -n "$url" ] && curl -sf -o /dev/null "${url}metrics"; then
      sleep 3  # every fan polled and every status published: the text at its full size
      return 0
    fi
    sleep 0.1
  done
  echo "scrape_rate.sh: sb820-sim did not serve: $(cat "$work/sim.err")" >&2
  exit 1
}

# rate CONCURRENCY [AB_OPTION...]: requests per second and bytes per answer.
rate() {
  local concurrency=$1
  shift
  ab -q ${keepAlive[@]+"${keepAlive[@]}"} -t "$seconds" -n 10000000 -c "$concurrency" -s 10 "$@" "${url}metrics" >"$work/ab.txt" 2>&1 ||
    { cat "$work/ab.txt" >&2; exit 1; }
  local rps length failed
  rps=$(sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' "$work/ab.txt")
  length=$(sed -n 's/^Document Length: *\([0-9]*\).*/\1/p' "$work/ab.txt")
  # Answers of another length than the first are no failure: the values move.
  failed=$(sed -n 's/.*(Connect: \([0-9]*\), Receive: \([0-9]*\), Length: [0-9]*, Exceptions: \([0-9]*\)).*/\1 \2 \3/p' \
    "$work/ab.txt" | awk '{ print $1 + $2 + $3 }')
  failed=${failed:-0}
  printf '%10s %10s %8s' "$rps" "$length" "$failed"
}

printf '%-7s %-12s %10s %10s %8s\n' boards connections "requests/s" bytes failed
for boards in 1 100; do
  serve "$boards"
  for concurrency in 1 4; do
    printf '%-7s %-12s ' "$boards" "$concurrency"
    rate "$concurrency"
    echo
    printf '%-7s %-12s ' "$boards" "$concurrency gzip"
    rate "$concurrency" -H "Accept-Encoding: gzip"
    echo
  done
  stop
done
