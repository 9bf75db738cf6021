#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, if any
# is missing. Needs root (or sudo) only when something has to be installed.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
          gnuplot-nox binutils locales clang libclang-rt-14-dev)
# The state database on Redis: the client library (found through pkg-config)
# and the servers its tests start (redis-sentinel for the failover; python3
# runs the misbehaving fake server).
packages+=(pkgconf libhiredis-dev redis-server redis-sentinel)
# The HTTP bridge (server and dashboard) and its end-to-end tests.
packages+=(libcpp-httplib-dev libjs-chart.js prometheus chromium python3)
# HTTPS and the steering token's digest (OpenSSL); the HTTPS test's certificate (openssl) and its
# client (curl); the hostile-load benchmark's real client (ab).
packages+=(libssl-dev openssl curl apache2-utils)
# The benchmarks, scripts/callgrind.sh, scripts/callgrind-targets.sh (GNU time for its peak memory)
# and scripts/board-memory.sh (heaptrack).
packages+=(libevent-dev valgrind time heaptrack)
# The churn soak reads its event logs (millions of lines) with simdjson.
packages+=(libsimdjson-dev)
# deploy/: the alert rules delivered through Alertmanager (amtool checks its
# configuration), and the fleet test's network namespaces and partitions.
packages+=(prometheus-alertmanager iproute2 nftables)
# The agent runner as a service: systemd notification, the chip file server
# (FUSE) its tests reach the chip through, and the Debian package with its
# man pages, checked with lintian (cpack's dependency scan needs dpkg-dev
# and file).
packages+=(libsystemd-dev libfuse3-dev fuse3 help2man lintian dpkg-dev file)
# scripts/lint.sh: the format and static checks CI runs.
packages+=(clang-format clang-tidy git)

if ! command -v dpkg >/dev/null 2>&1; then
  echo "setup: not a Debian-based system; make sure these (or their equivalents) are installed:" >&2
  echo "  ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: not root and no sudo; please install: ${missing[*]}" >&2
  exit 1
fi
${as_root[@]+"${as_root[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get update -q
${as_root[@]+"${as_root[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
