#!/usr/bin/python3
"""What a real client gets from a served board while hostile clients hold it.

  hostile_load.py --sim build/sb820-sim [--hostile 500] [--seconds 20] [--kinds slow,deaf,body]

Starts sb820-sim on the wall clock (the demo board, --serve on loopback,
steering on), opens --hostile connections from 127.0.0.1 and keeps that many
open for the whole measurement, as many of each kind (--kinds chooses them):
  slow heads     a request head sent one byte a second (cut at the server's
                 head deadline; reconnected at once)
  deaf streams   GET /api/stream, and never a byte read (dropped once they
                 fall behind; reconnected at once)
  huge bodies    a chunked POST /api/speed whose body never ends, sent as
                 fast as the server takes it (cut at the body's bound)
and meanwhile measures, with ab (apache2-utils), requests per second of the
dashboard page and of /metrics, and a real stream client's first event; then
reads the board's cadence from the event log: the intervals between fan 1's
polls (every 2 s) and between the temperature passes (every second) during
the load. Prints a table; exits 1 if a real client got no answer. Loopback
only; every process it starts is stopped by its id.
"""
import argparse
import json
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# How long a deaf stream client keeps its connection before it opens
# another (longer than the server takes to drop it: the write timeout).
DEAF_FOR = 8.0


def start_sim(sim, out):
    err_path = os.path.join(out, "sim.stderr")
    log_path = os.path.join(out, "sim.jsonl")
    err = open(err_path, "w")
    process = subprocess.Popen([os.path.abspath(sim), "--realtime", "--until", "inf", "--quiet", "--no-plot", "--serve", "0",
                                "--serve-control", "--log", log_path], stdout=subprocess.DEVNULL, stderr=err,
                               cwd=out)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(err_path) as f:
            m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", f.read())
        if m:
            return process, int(m.group(1)), log_path
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    process.wait()
    sys.exit(f"sb820-sim did not serve: {open(err_path).read()}")


class Hostile:
    """Keeps `count` hostile connections of each kind open, on one thread."""

    def __init__(self, port, count, kinds):
        self.port = port
        self.count = count
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.open = {kind: 0 for kind in kinds}
        self.cut = {kind: 0 for kind in kinds}
        self.chunk = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
        self.thread = threading.Thread(target=self.run, daemon=True)

    def connect(self, kind):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        state = {"kind": kind, "sent": 0, "next": time.monotonic(), "opened": time.monotonic()}
        if kind == "slow":
            state["head"] = f"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nX-Slow: ".encode() + b"a" * 4096
        elif kind == "deaf":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            state["head"] = f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode()
        else:
            state["head"] = (f"POST /api/speed HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, state)
        self.open[kind] += 1

    def drop(self, s, state):
        self.selector.unregister(s)
        s.close()
        self.open[state["kind"]] -= 1
        self.cut[state["kind"]] += 1

    def run(self):
        for kind in self.open:
            for _ in range(self.count):
                self.connect(kind)
        while not self.stop.is_set():
            now = time.monotonic()
            for key, events in self.selector.select(0.2):
                s, state = key.fileobj, key.data
                try:
                    if events & selectors.EVENT_READ and state["kind"] != "deaf":
                        if not s.recv(65536):
                            self.drop(s, state)
                            continue
                    if not events & selectors.EVENT_WRITE or now < state["next"]:
                        continue
                    head = state["head"]
                    if state["sent"] < len(head):
                        if state["kind"] == "slow":
                            s.send(head[state["sent"]:state["sent"] + 1])
                            state["sent"] += 1
                            state["next"] = now + 1.0
                        else:
                            state["sent"] += s.send(head[state["sent"]:])
                    elif state["kind"] == "body":
                        s.send(self.chunk)
                    elif state["kind"] == "deaf":
                        self.selector.modify(s, selectors.EVENT_READ, state)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    self.drop(s, state)
            # A deaf client cannot see the server drop it (what the server
            # still sends it stands unread before the end): each one gives up
            # after a while and opens another, so that this many always ask.
            for key in list(self.selector.get_map().values()):
                s, state = key.fileobj, key.data
                if state["kind"] == "deaf" and now - state["opened"] > DEAF_FOR:
                    self.drop(s, state)
            for kind in self.open:
                while self.open[kind] < self.count:
                    self.connect(kind)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def ab(port, path, seconds, concurrency):
    r = subprocess.run(["ab", "-q", "-t", str(seconds), "-n", "1000000", "-c", str(concurrency), "-s", "10",
                        f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True, timeout=seconds + 60)
    figures = {}
    for name, pattern in (("rps", r"Requests per second:\s+([\d.]+)"), ("done", r"Complete requests:\s+(\d+)"),
                          ("failed", r"Failed requests:\s+(\d+)"), ("length", r"Length: (\d+)"),
                          ("p50", r"\s50%\s+(\d+)"),
                          ("p99", r"\s99%\s+(\d+)"), ("max", r"100%\s+(\d+)")):
        m = re.search(pattern, r.stdout)
        figures[name] = float(m.group(1)) if m else None
    if figures["rps"] is None:
        figures["error"] = (r.stderr or r.stdout).strip().splitlines()[-1:]
    # Answers of another length than the first are no failure: /metrics changes.
    if figures["failed"] is not None:
        figures["failed"] -= figures["length"] or 0
    return figures


def first_stream_event(port, seconds=30):
    """As a dashboard's EventSource: connects, and after a refusal tries
    again 2 s later; (seconds to the first board event, attempts), or
    (None, attempts)."""
    started = time.monotonic()
    attempts = 0
    while time.monotonic() - started < seconds:
        attempts += 1
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            got = b""
            while b"event: board" not in got and not got.startswith(b"HTTP/1.1 503"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            if b"event: board" in got:
                return time.monotonic() - started, attempts
        time.sleep(2)
    return None, attempts


def intervals(log_path, since, until, wanted):
    times = []
    with open(log_path) as f:
        for line in f:
            if not line.endswith("\n"):
                break
            e = json.loads(line)
            if e["ev"] == "status" and wanted(e) and since <= e["t"] <= until:
                times.append(e["t"])
    gaps = [b - a for a, b in zip(times, times[1:])]
    return (min(gaps), sum(gaps) / len(gaps), max(gaps), len(times)) if gaps else None


def server_figures(port):
    import urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{port}/metrics", timeout=10) as r:
        text = r.read().decode()
    figures = {}
    for m in re.finditer(r'^sb820_http_(\w+?)(?:\{reason="(\w+)"\})? (\d+)$', text, re.M):
        name = m.group(2) or m.group(1)
        if int(m.group(3)):
            figures[name] = int(m.group(3))
    return figures


def board_time(port):
    import urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{port}/api/board", timeout=10) as r:
        return json.loads(r.read())["t"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--hostile", type=int, default=500, help="hostile connections held open (default 500)")
    parser.add_argument("--seconds", type=int, default=20, help="length of each measurement (default 20)")
    parser.add_argument("--concurrency", type=int, default=4, help="ab's concurrent real clients (default 4)")
    parser.add_argument("--kinds", default="slow,deaf,body",
                        help="the hostile kinds, shared equally: slow heads, deaf streams, endless bodies")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * args.hostile + 256)), hard))
    out = tempfile.mkdtemp(prefix="sb820-hostile-")
    sim, port, log_path = start_sim(args.sim, out)
    rows = []
    failed = False
    try:
        time.sleep(3)  # the board's first polls
        quiet = {"/": ab(port, "/", 5, args.concurrency), "/metrics": ab(port, "/metrics", 5, args.concurrency)}
        kinds = [k for k in args.kinds.split(",") if k]
        if not kinds or set(kinds) - {"slow", "deaf", "body"}:
            sys.exit(f"--kinds wants some of slow, deaf, body, not {args.kinds!r}")
        hostile = Hostile(port, args.hostile // len(kinds), kinds)
        hostile.thread.start()
        time.sleep(4)  # every hostile connection open, the first cut at their deadlines
        since = board_time(port)
        loaded = {"/": ab(port, "/", args.seconds, args.concurrency),
                  "/metrics": ab(port, "/metrics", args.seconds, args.concurrency)}
        stream = first_stream_event(port)
        until = board_time(port)
        server = server_figures(port)
        held = dict(hostile.open)
        cut = dict(hostile.cut)
        hostile.stop.set()
        hostile.thread.join(30)
        with open(f"/proc/{sim.pid}/status") as f:
            rss = next(line.split()[1] for line in f if line.startswith("VmRSS"))
        for path in ("/", "/metrics"):
            q, l = quiet[path], loaded[path]
            rows.append((f"GET {path}", q["rps"], l["rps"], l["p50"], l["p99"], l["max"], l["failed"], l.get("error")))
            failed = failed or not l["rps"] or not l["done"]
        fan = intervals(log_path, since, until, lambda e: e.get("fan") == 1 and e["attr"] == "speed")
        temp = intervals(log_path, since, until, lambda e: e.get("sensor") == 0 and e["attr"] == "temperature")
    finally:
        sim.send_signal(signal.SIGINT)
        try:
            sim.wait(30)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()

    names = {"slow": "slow heads", "deaf": "deaf streams", "body": "endless chunked bodies"}
    print(f"hostile connections from 127.0.0.1, kept open: "
          + ", ".join(f"{args.hostile // len(held)} {names[k]}" for k in held)
          + f" (held at the end: {held}; cut by the server and reopened: {cut})")
    print(f"{'request':<14}{'rps quiet':>11}{'rps loaded':>12}{'p50 ms':>8}{'p99 ms':>8}{'max ms':>8}{'failed':>8}")
    for name, q, l, p50, p99, worst, fails, error in rows:
        fmt = lambda v, d=0: "-" if v is None else f"{v:.{d}f}"
        print(f"{name:<14}{fmt(q, 1):>11}{fmt(l, 1):>12}{fmt(p50):>8}{fmt(p99):>8}{fmt(worst):>8}{fmt(fails):>8}"
              + (f"  {error}" if error else ""))
    print(f"a real stream client's first board event under load (as a page, trying again every 2 s): "
          f"{'none' if stream[0] is None else f'{stream[0] * 1000:.0f} ms'}, {stream[1]} attempt(s)")
    for name, gaps, every in (("fan 1 polls", fan, 2.0), ("sensor 0 readings", temp, 1.0)):
        if gaps:
            print(f"board cadence, {name} (every {every:.0f} s) during the load, board time {since:.1f} to "
                  f"{until:.1f} s: {gaps[3]} samples, interval min {gaps[0]:.3f} mean {gaps[1]:.3f} max {gaps[2]:.3f} s")
    print(f"the server's own figures under the load (/metrics, non-zero): {server}")
    print(f"sb820-sim's memory at the end: {int(rss) / 1024:.1f} MiB resident")
    return 1 if failed or stream[0] is None else 0


if __name__ == "__main__":
    sys.exit(main())
