#!/usr/bin/python3
"""sb820-sim --serve end to end, with the real programs a user would point at it.

  serve_test.py steering    the event log is the same with and without the
                            server; bad steering requests get 400 naming the
                            field and change nothing; a good one reaches the
                            board and the log file while the run goes on;
                            --serve's usage errors
  serve_test.py prometheus  promtool checks the live /metrics; a Prometheus
                            server on loopback scrapes the board and answers
                            a query with the fan speeds the agent published
  serve_test.py signals     SIGTERM sent twice at once (as `timeout` does) to
                            a served run still ends it in order: summary,
                            plot, whole log, exit 143; a second server on
                            the port is refused
  serve_test.py dashboard   headless Chromium loads the dashboard, shows the
                            fans and sensors, and a speed set with the page's
                            control reaches the fan's duty; the event log is
                            text, with register traffic behind its filter; on
                            a rack, the picker and the overview (worst first)
                            open a board, and flat lines get a readable axis;
                            screenshots are saved beside the test's output
  serve_test.py rack        a rack of three boards on one server: every
                            board's snapshot, metrics and log lines by cell,
                            and a request steers only the board it names
  serve_test.py hostile     one table of hostile requests (forged Host and
                            Origin, token missing, wrong and right, media
                            types, OPTIONS, repeated parameters, bodies where
                            none is taken) and what each gets; huge chunked
                            bodies refused with the server's memory checked;
                            slow heads and deaf streams held open while real
                            requests are answered; who steered in the log
  serve_test.py tls         HTTPS with a certificate made by openssl for the
                            test: curl and Python's ssl reach the board, plain
                            HTTP does not; certificate and key mistakes are
                            usage errors

Every test runs the simulator on the wall clock and ends it with SIGINT (exit
status 130, an interrupted run); all traffic stays on loopback (the
dashboard's rebinding page too: Chromium resolves its name to 127.0.0.1)
and every wait has a deadline. A missing program
fails the test with the Debian package to install.
"""
import argparse
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
from http.client import HTTPConnection

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "testlib"))
from sb820test import OPENER, Failure, check, free_port, http, need, wait_for  # noqa: E402


class Sim:
    """sb820-sim on the wall clock, serving on a port of its choosing."""

    def __init__(self, args, out, extra, name="sim", context=None, headers=None):
        self.context = context  # for HTTPS: trusts the test's certificate
        self.headers = headers or {}  # sent with every request (the token)
        self.err_path = os.path.join(out, name + ".stderr")
        self.log_path = os.path.join(out, name + ".jsonl")
        command = [args.sim, "--realtime", "--quiet", "--serve", "0", "--log", self.log_path] + extra
        self.err = open(self.err_path, "w")
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.err, cwd=out)

        def address():
            check(self.process.poll() is None, f"sb820-sim ended early: {self.stderr()}")
            m = re.search(r"serving (https?://127\.0\.0\.1:\d+/)", self.stderr())
            return m and m.group(1)
        try:
            self.url = wait_for("sb820-sim to serve", address, 20)
            wait_for("the first snapshot", lambda: json.loads(self.http("api/boards")[1]), 10)
        except Failure:
            self.process.kill()  # no run left behind to write into the next one's files
            self.process.wait()
            raise

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def http(self, path, body=None, method=None, headers=None):
        return http(self.url + path, body, method, headers={**self.headers, **(headers or {})},
                    context=self.context)

    def board(self, cell=None):
        status, body = self.http("api/board" + ("" if cell is None else f"?cell={cell}"))
        check(status == 200, f"/api/board: {status} {body}")
        return json.loads(body)

    def rss(self):
        """The simulator's resident memory, in bytes."""
        with open(f"/proc/{self.process.pid}/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

    def log(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise Failure("sb820-sim did not end on SIGINT")
        self.err.close()
        return self.process.returncode

    # As a context: the run is ended on leaving, as an interrupted run must end.
    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        status = self.stop()
        if kind is None:
            check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {self.stderr()}")


def fan(board, fan_id):
    return next(f for f in board["fans"] if f["id"] == fan_id)


def steering(args, out):
    demo = os.path.join(args.examples, "demo.json")
    # Virtual time: the board runs exactly as without the server.
    logs = []
    for name, extra in (("plain", []), ("served", ["--serve", "0", "--serve-control"])):
        path = os.path.join(out, name + ".jsonl")
        r = subprocess.run([args.sim, "--quiet", "--until", "30", "--log", path, demo] + extra,
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"{name} run: {r.returncode} {r.stderr}")
        with open(path, "rb") as f:
            logs.append(f.read())
    check(len(logs[0]) > 10000 and logs[0] == logs[1], "the event log differs with the server on")

    # Usage errors: exit 2 and a message; a port in use: exit 1.
    for extra, says in ((["--serve", "localhost:99999"], "--serve wants [ADDR:]PORT"),
                        (["--serve", "8820x"], "--serve wants [ADDR:]PORT"),
                        (["--serve-control"], "--serve-control needs --serve"),
                        # Refused before anything is bound: no traffic beyond loopback.
                        (["--serve", "0.0.0.0:0", "--serve-control"], "beyond loopback, needs a token"),
                        (["--serve", "0", "--serve-token-file", os.path.join(out, "none")],
                         "--serve-token-file: cannot read the token file"),
                        (["--serve", "0", "--serve-allow-host", "evil.example:80"], "--serve-allow-host wants")):
        r = subprocess.run([args.sim, "--quiet"] + extra, capture_output=True, text=True, timeout=30)
        check(r.returncode == 2 and says in r.stderr, f"{extra}: {r.returncode} {r.stderr!r}")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        r = subprocess.run([args.sim, "--quiet", "--serve", str(port)], capture_output=True, text=True, timeout=30)
        check(r.returncode == 1 and f"cannot serve HTTP on 127.0.0.1:{port}" in r.stderr,
              f"port in use: {r.returncode} {r.stderr!r}")

    sim = Sim(args, out, ["--until", "90", "--serve-control", demo])
    try:
        wait_for("fan 4's first published speed", lambda: fan(sim.board(), 4)["polls"] > 0, 10)
        before = sim.board()
        bad = [
            ("speed", '{"fan": 4, "value": 101}', "request: speed.value: must be a number from 0 to 100"),
            ("speed", '{"fan": 4}', "request: speed.value: required key is missing"),
            ("speed", '{"fan": 9, "value": 40}', "request: speed.fan: there is no fan 9"),
            ("speed", '{"fan": 4, "value": 40, "force": true}', "request: speed.force: unknown key"),
            ("speed", '{"fan": 4, "value": 40', "request: line 1, column"),
            ("speed", '[4, 40]', "request: speed: must be an object"),
            ("light", '{"led": "status", "redLit": "yes"}', "request: light.redLit: must be true or false"),
            ("light", '{"led": "nope"}', 'request: light.led: there is no LED block "nope"'),
            ("light", '{"led": "status", "flashPeriod": 0.000001}',
             "request: light.flashPeriod: must be a number of seconds: 0 (steady light) or at least 0.01"),
            ("opMode", '"fastMode"', "request: opMode: must be \"normalMode\", \"diagsMode\" or an integer"),
        ]
        for action, body, says in bad:
            status, text = http(sim.url + "api/" + action, body, "POST")
            check(status == 400 and says in json.loads(text)["error"], f"{action} {body}: {status} {text}")
        after = sim.board()
        check([f["request"] for f in after["fans"]] == [f["request"] for f in before["fans"]]
              and after["opMode"] == before["opMode"] and after["leds"][0]["redLit"] == before["leds"][0]["redLit"],
              "a refused request changed the board")
        check(not [line for line in sim.log() if line["ev"] == "action" and line["t"] >= before["t"]],
              "a refused request reached the event log")

        status, text = http(sim.url + "api/speed", '{"fan": 4, "value": 70}', "POST")
        check(status == 200, f"good request: {status} {text}")
        check(fan(sim.board(), 4)["request"] == 70, "the request did not reach fan 4's record")
        # The log file is flushed as the run goes: the action is there now.
        action = wait_for("the action line in the log file", lambda: [
            line for line in sim.log() if line["ev"] == "action" and line.get("fan") == 4], 5)
        check(action[0]["value"] == 70 and action[0]["via"] == "http" and action[0]["client"].startswith("127.0.0.1:"),
              f"logged {action}")
    finally:
        status = sim.stop()
    check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {sim.stderr()}")


def stream_cells(url, cells, seconds):
    """The cells of the log lines /api/stream carries until every one of cells is seen."""
    seen = set()
    deadline = time.monotonic() + seconds
    event = None
    with OPENER.open(url + "api/stream", timeout=5) as r:
        while not cells <= seen and time.monotonic() < deadline:
            line = r.readline().decode()
            if line.startswith("event: "):
                event = line[7:].strip()
            elif line.startswith("data: ") and event == "log":
                seen.add(json.loads(line[6:])["cell"])
    return seen


def rack(args, out):
    demo = os.path.join(args.examples, "demo.json")
    sim = Sim(args, out, ["--until", "90", "--serve-control", "--boards", "3", demo])
    try:
        def three():
            status, body = http(sim.url + "api/boards")
            boards = json.loads(body) if status == 200 else []
            return len(boards) == 3 and boards
        check(sorted(b["cell"] for b in wait_for("three boards", three, 10)) == [0, 1, 2], "cells 0 to 2")
        check(sim.board(2)["cell"] == 2, "board 2 by its cell")
        status, body = http(sim.url + "metrics")
        check(status == 200 and all(f'cell="{c}"' in body for c in range(3)), "metrics of every cell")
        seen = stream_cells(sim.url, {0, 1, 2}, 10)
        check({0, 1, 2} <= seen, f"the stream's log lines came from cells {seen}")

        wait_for("fan 4's first published speed", lambda: fan(sim.board(1), 4)["polls"] > 0, 10)
        status, text = http(sim.url + "api/speed?cell=1", '{"fan": 4, "value": 70}', "POST")
        check(status == 200, f"request to cell 1: {status} {text}")
        requests = {c: fan(sim.board(c), 4)["request"] for c in range(3)}
        check(requests[1] == 70 and requests[0] != 70 and requests[2] != 70, f"fan 4's requests: {requests}")
        action = wait_for("cell 1's action line in the log file", lambda: [
            line for line in sim.log() if line["ev"] == "action" and line.get("fan") == 4 and line["value"] == 70], 5)
        check([line["cell"] for line in action] == [1], f"logged {action}")
    finally:
        status = sim.stop()
    check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {sim.stderr()}")


def prometheus(args, out):
    need(args.prometheus, "prometheus")
    need(args.promtool, "prometheus")
    sim = Sim(args, out, ["--until", "120"])
    server = None
    try:
        wait_for("every fan's first speed", lambda: all(f["polls"] > 0 for f in sim.board()["fans"]), 10)
        status, text = http(sim.url + "metrics")
        check(status == 200, f"/metrics: {status}")
        lint = subprocess.run([args.promtool, "check", "metrics"], input=text, capture_output=True, text=True,
                              timeout=30)
        check(lint.returncode == 0 and not lint.stdout.strip() and not lint.stderr.strip(),
              f"promtool check metrics: {lint.returncode} {lint.stdout} {lint.stderr}")

        target = urllib.parse.urlparse(sim.url).netloc
        port = free_port()
        config = os.path.join(out, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: sb820\n    static_configs:\n"
                    f"      - targets: ['{target}']\n")
        data = tempfile.mkdtemp(prefix="tsdb-", dir=out)
        with open(os.path.join(out, "prometheus.log"), "w") as log:
            server = subprocess.Popen([args.prometheus, "--config.file=" + config, "--storage.tsdb.path=" + data,
                                       f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"],
                                      stdout=log, stderr=log)
        api = f"http://127.0.0.1:{port}/api/v1/"

        def query(expression, at):
            status, text = http(api + "query?" + urllib.parse.urlencode({"query": expression, "time": at}))
            check(status == 200, f"query {expression}: {status} {text}")
            return json.loads(text)["data"]["result"]

        fans = sorted(f["id"] for f in sim.board()["fans"])

        def scraped():
            at = time.time()
            speeds = query('sb820_fan_speed_percent{job="sb820",cell="0"}', at)
            clock = query('sb820_board_time_seconds{job="sb820",cell="0"}', at)
            return len(speeds) == len(fans) and len(clock) == 1 and (speeds, clock)
        speeds, clock = wait_for("Prometheus to scrape the board", scraped, 60)
        # Both from one scrape: the board's time of that scrape tells which
        # published speed each fan had then (the last status line up to it).
        check({s["value"][0] for s in speeds} == {clock[0]["value"][0]}, f"not one scrape: {speeds} {clock}")
        board_time = float(clock[0]["value"][1])
        published = {}
        for line in sim.log():
            if line["ev"] == "status" and line.get("attr") == "speed" and line["t"] <= board_time:
                published[line["fan"]] = line["value"]
        def fan_of(sample):
            sensor = sample["metric"]["sensor"]
            check(sensor.startswith("fan") and sample["metric"]["chip"] == "sb820", f"a fan's labels: {sample}")
            return int(sensor[3:])
        check(sorted(fan_of(s) for s in speeds) == fans, f"fans {speeds}")
        for s in speeds:
            want = published[fan_of(s)]
            check(abs(float(s["value"][1]) - want) < 1e-9,
                  f"fan {s['metric']['sensor']}: Prometheus has {s['value'][1]}, the agent published {want}")
        # The free-text label joins on sensor; the loop's own figures are there and fresh.
        labelled = query('sb820_fan_speed_percent{job="sb820"} * on(cell, sensor) group_left(label) '
                         'sb820_sensor_label{job="sb820"}', at=time.time())
        check(sorted(s["metric"].get("label", "") for s in labelled) == [f"fan {f}" for f in fans],
              f"labels joined: {labelled}")
        stale = query('time() - sb820_loop_last_pass_timestamp_seconds{job="sb820"}', at=time.time())
        check(len(stale) == 1 and float(stale[0]["value"][1]) < 10, f"the loop's last pass: {stale}")
        print(f"Prometheus scraped {len(speeds)} fans at board time {board_time:.3f} s")
    finally:
        if server:
            server.terminate()
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        status = sim.stop()
    check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {sim.stderr()}")


class DevTools:
    """Chromium driven through its DevTools protocol on a pipe (fds 3 and 4)."""

    def __init__(self, chromium, out, extra=()):
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=out)
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server", "--window-size=1400,1300",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe", *extra]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self.log = open(os.path.join(out, "chromium.log"), "w")
        script = f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w}'
        self.process = subprocess.Popen(["sh", "-c", script, chromium] + flags + ["about:blank"],
                                        pass_fds=(to_browser_r, from_browser_w), stdout=self.log, stderr=self.log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""

    def call(self, method, params=None, session=None, seconds=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + seconds
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    check("error" not in answer, f"{method}: {answer.get('error')}")
                    return answer["result"]
            check(time.monotonic() < deadline and self.process.poll() is None, f"no answer to {method}")
            ready, _, _ = select.select([self.from_browser], [], [], 1.0)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                check(chunk, "Chromium closed its pipe")
                self.buffer += chunk

    def open(self, url):
        """A new tab on url; every uncaught error of its scripts is kept for errors()."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", {}, self.session)
        self.call("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.pageErrors = [];
            addEventListener('error', e => pageErrors.push(String(e.message)));
            addEventListener('unhandledrejection', e => pageErrors.push(String(e.reason)));"""}, self.session)
        self.call("Page.navigate", {"url": url}, self.session)

    def errors(self):
        return self.evaluate("window.pageErrors || ['the page did not load']")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, self.session)
        check("exceptionDetails" not in result, f"{expression}: {result.get('exceptionDetails')}")
        return result["result"].get("value")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, self.session)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            os.write(self.to_browser, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
            self.process.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def dashboard(args, out):
    need(args.chromium, "chromium")
    browser = None
    try:
        # evil.example stands for a page that rebinds its name to the board's address.
        browser = DevTools(args.chromium, out, ["--host-resolver-rules=MAP evil.example 127.0.0.1"])
        dashboard_board(args, out, browser)
        dashboard_rack(args, out, browser)
        check(browser.errors() == [], f"the page's scripts failed: {browser.errors()}")
    finally:
        if browser:
            browser.close()


# What the event-log panel shows: its lines' text and kinds, oldest first.
LOG_LINES = """JSON.stringify([...document.querySelectorAll('#log div')].map(d => [d.className, d.textContent]))"""


def log_lines(browser):
    return json.loads(browser.evaluate(LOG_LINES))


def tick_box(browser, box, checked):
    browser.evaluate(f"(b => {{ b.checked = {'true' if checked else 'false'}; "
                     f"b.dispatchEvent(new Event('change')); }})(document.getElementById('{box}')); true")


def type_filter(browser, text):
    browser.evaluate(f"(i => {{ i.value = {json.dumps(text)}; i.dispatchEvent(new Event('input')); }})"
                     f"(document.getElementById('log-text')); true")


def dashboard_board(args, out, browser):
    """The demo board: a rebinding page refused, tables, backfilled charts,
    the page's own steering with the token, the event log as text with
    register traffic behind its filter."""
    token = "t0ken-" + os.urandom(8).hex()
    token_path = os.path.join(out, "token")
    with open(token_path, "w") as f:
        f.write(token + "\n")
    sim = Sim(args, out, ["--until", "120", "--serve-control", "--serve-token-file", token_path,
                          os.path.join(args.examples, "demo.json")], headers={"Authorization": "Bearer " + token})
    try:
        board = wait_for("every fan's first speed", lambda: all(f["polls"] > 0 for f in sim.board()["fans"])
                         and sim.board(), 10)
        # A page of another site whose name the browser resolves to the
        # board's address (DNS rebinding) gets nothing, and steers nothing.
        port = urllib.parse.urlparse(sim.url).port
        browser.open(f"http://evil.example:{port}/")
        text = wait_for("the rebinding page's answer", lambda: browser.evaluate(
            "document.body ? document.body.innerText : ''"), 10)
        check("does not answer for the host" in text and "evil.example" in text, f"the rebinding page got {text!r}")
        steered = browser.evaluate(f"""fetch('/api/speed', {{method: 'POST', headers: {{'Content-Type':
            'application/json', 'Authorization': 'Bearer {token}'}}, body: '{{"fan": 4, "value": 5}}'}})
            .then(r => r.status)""")
        check(steered == 421, f"the rebinding page's steering request got {steered}")
        check(fan(sim.board(), 4)["request"] != 5, "the rebinding page steered fan 4")
        browser.open(sim.url)
        # Null until the page has loaded its elements.
        rows = """(() => { if (!document.getElementById('control-status')) return 'null'; return JSON.stringify({
            fans: [...document.querySelectorAll('#fans tbody tr')].map(r => [
                Number(r.dataset.fan), r.querySelector('.label').textContent, r.querySelector('.rpm').textContent,
                r.querySelector('.duty').textContent]),
            sensors: [...document.querySelectorAll('#sensors tbody tr')].map(r => [
                Number(r.dataset.sensor), r.querySelector('.label').textContent,
                r.querySelector('.temperature').textContent]),
            lamps: document.querySelectorAll('#leds .lamp').length,
            steering: document.body.classList.contains('steering'),
            rack: document.body.classList.contains('rack'),
            live: document.getElementById('connection').textContent,
            log: document.getElementById('log').childNodes.length,
            first: fanChart.data.datasets.length ? fanChart.data.datasets[0].data[0].x : null,
            speed4: (document.getElementById('speed-4') || {}).value,
            mode: document.getElementById('op-mode').value,
            tokenAsked: !document.getElementById('token-row').hidden,
            status: document.getElementById('control-status').textContent}); })()"""

        def shown():
            page = json.loads(browser.evaluate(rows))
            ready = page and (len(page["fans"]) == len(board["fans"]) and len(page["sensors"]) == len(board["sensors"])
                     and all(f[2] != "-" for f in page["fans"]) and all(s[2] != "-" for s in page["sensors"])
                     and page["live"] == "live" and page["log"] > 0)
            return ready and page
        page = wait_for("the dashboard to show the board", shown, 30)
        check([f[:2] for f in page["fans"]] == [[f["id"], f["label"]] for f in board["fans"]], f"fans {page}")
        check([s[:2] for s in page["sensors"]] == [[s["input"], s["label"]] for s in board["sensors"]],
              f"sensors {page}")
        check(page["lamps"] == len(board["leds"]) and page["steering"] and not page["rack"],
              f"lamps, controls or a rack of one {page}")
        # Opened after the first fan poll (2 s): the charts start before it,
        # from the stream's history.
        check(page["first"] is not None and page["first"] < 2, f"the charts were not backfilled: {page}")

        # Steering needs the token: refused without it, and the page asks for it.
        check(page["tokenAsked"], f"the page does not ask for the token: {page}")
        browser.evaluate("document.getElementById('speed-4').value = 95; "
                         "document.getElementById('set-speed-4').click(); true")
        wait_for("the page to report the token missing",
                 lambda: "needs the token" in json.loads(browser.evaluate(rows))["status"], 10)
        browser.evaluate(f"const t = document.getElementById('token'); t.value = '{token}'; "
                         "t.dispatchEvent(new Event('change')); true")

        # Fan 4 through the page's own control: the request, then the duty.
        duty_before = fan(sim.board(), 4)["pwm"]
        browser.evaluate("document.getElementById('speed-4').value = 95; "
                         "document.getElementById('set-speed-4').click(); true")
        def done():
            status = json.loads(browser.evaluate(rows))["status"]
            check(status == "speed: done", status)  # the last one is reported on time-out
            return True
        wait_for("the page to report the request done", done, 10)
        check(fan(sim.board(), 4)["request"] == 95, "the page's request did not reach fan 4's record")
        wait_for("fan 4's duty to rise", lambda: fan(sim.board(), 4)["pwm"] > duty_before + 20, 30)
        duty = fan(sim.board(), 4)["duty"]
        wait_for("the page to show fan 4's new duty", lambda: float(json.loads(browser.evaluate(rows))["fans"][3][3]
                                                                    .split()[0]) > duty_before * 100 / 255 + 5, 10)
        # The controls follow the board when it is steered from elsewhere.
        for action, body in (("speed", '{"fan": 4, "value": 80}'), ("opMode", '"diagsMode"')):
            status, text = sim.http("api/" + action, body, "POST")
            check(status == 200, f"{action} {body}: {status} {text}")
        wait_for("the page's controls to follow the board", lambda: (lambda p: p["speed4"] == "80"
                 and p["mode"] == "diagsMode")(json.loads(browser.evaluate(rows))), 10)
        sim.http("api/opMode", '"normalMode"', "POST")

        # The log: readable lines, events and status by default, no register traffic.
        lines = wait_for("the mode's action in the log", lambda: (lambda l: any(
            text.endswith("action: mode normalMode") for _, text in l) and l)(log_lines(browser)), 10)
        texts = [text for _, text in lines]
        check(not [t for t in texts if "{" in t], f"raw JSON in the log: {texts[-5:]}")
        check(not [c for c, _ in lines if "k-registers" in c], f"register traffic shown by default: {lines[-5:]}")
        for says in ("action: fan 4 speed request 95 %", "action: fan 4 speed request 80 %", "action: mode diagsMode"):
            check([t for t in texts if t.endswith(says)], f"no {says!r} among {texts[-20:]}")
        check(re.search(r"^ +\d+\.\d{3}  sensor 1 \(hot spot\) temperature \d+\.\d\d °C$", "\n".join(texts), re.M),
              f"no status line of the hot spot: {texts[-20:]}")
        tick_box(browser, "log-registers", True)
        lines = log_lines(browser)
        check(re.search(r"  read +0x[0-9A-F]{3} → 0x[0-9A-F]{2}", "\n".join(t for c, t in lines if "k-registers" in c)),
              f"no register read once ticked: {lines[-5:]}")
        type_filter(browser, "FAN 4")
        texts = [t for _, t in log_lines(browser)]
        check(texts and all("fan 4" in t for t in texts), f"the text filter let through {texts[-5:]}")
        tick_box(browser, "log-status", False)
        texts = [t for _, t in log_lines(browser)]
        check(texts and all("action: fan 4" in t for t in texts), f"with status unticked: {texts}")
        type_filter(browser, "")
        tick_box(browser, "log-status", True)
        tick_box(browser, "log-registers", False)

        time.sleep(2)  # a few more samples on the charts
        browser.screenshot(os.path.join(out, "dashboard.png"))
        print(f"fan 4 duty {duty_before * 100 / 255:.1f} % -> {duty:.1f} %; screenshot {out}/dashboard.png")
    finally:
        status = sim.stop()
    check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {sim.stderr()}")


def dashboard_rack(args, out, browser):
    """A rack of three steady boards: the picker, the overview worst first
    and a row that opens its board, and the axes' least span on flat lines."""
    steady = os.path.join(os.path.dirname(os.path.abspath(__file__)), "steady-board.json")
    sim = Sim(args, out, ["--until", "120", "--serve-control", "--boards", "3", steady], name="rack")
    try:
        wait_for("every board's first speed", lambda: all(
            f["polls"] > 0 for b in json.loads(http(sim.url + "api/boards")[1]) for f in b["fans"]), 10)
        browser.open(sim.url)
        page = """(() => { if (typeof drawRack !== 'function') return 'null'; return JSON.stringify({
            cell: document.getElementById('cell').textContent,
            picker: [...document.querySelectorAll('#cell-picker option')].map(o => o.value),
            chosen: document.getElementById('cell-picker').value,
            rack: document.body.classList.contains('rack'),
            rows: [...document.querySelectorAll('#rack tbody tr')].map(r => [Number(r.dataset.cell),
                [...r.cells].map(c => c.textContent)]),
            request: (document.querySelector('#fans tbody .request') || {}).textContent,
            address: location.search,
            axes: [fanChart, tempChart].map(c => [c.scales.y.min, c.scales.y.max,
                                                   c.scales.y.ticks.map(t => t.label)])}); })()"""
        shown = wait_for("the rack overview", lambda: (lambda p: p and len(p["rows"]) == 3 and p)(
            json.loads(browser.evaluate(page))), 20)
        check(shown["rack"] and shown["picker"] == ["0", "1", "2"] and shown["chosen"] == "0"
              and shown["cell"] == "cell 0", f"picker {shown}")

        # Flat lines (one fan at full speed, an idle sensor): each axis spans
        # its least span, no more than twice that, with short tick labels.
        for (low, high, labels), least, decimals, what in zip(shown["axes"], (200, 2), (0, 1), ("rpm", "°C")):
            check(least <= high - low <= 2 * least, f"the {what} axis spans {low} to {high}")
            check(all(re.fullmatch(r"-?[\d,]+" + (rf"(\.\d{{1,{decimals}}})?" if decimals else ""), t) for t in labels),
                  f"the {what} axis's labels {labels}")

        # Cell 2 in diagnostics mode asked for 40 %: its fan stays at full
        # speed, the furthest from its request in the rack, so its row comes first.
        for action, body in (("opMode", '"diagsMode"'), ("speed", '{"fan": 1, "value": 40}')):
            status, text = http(sim.url + f"api/{action}?cell=2", body, "POST")
            check(status == 200, f"{action} {body} to cell 2: {status} {text}")
        shown = wait_for("cell 2 to lead the overview", lambda: (lambda p: p["rows"][0][0] == 2 and p)(
            json.loads(browser.evaluate(page))), 10)
        check(shown["rows"][0][1][1] == "diagsMode" and "for 40 %" in shown["rows"][0][1][2]
              and sorted(r[0] for r in shown["rows"]) == [0, 1, 2], f"the overview {shown['rows']}")
        check(not [t for _, t in log_lines(browser) if "request 40" in t], "cell 2's action in cell 0's log")

        browser.evaluate("document.querySelector('#rack tbody tr').click(); true")
        shown = wait_for("cell 2 to open", lambda: (lambda p: p["cell"] == "cell 2" and p)(
            json.loads(browser.evaluate(page))), 10)
        check(shown["chosen"] == "2" and shown["request"] == "40 %" and shown["address"] == "?cell=2",
              f"cell 2 opened as {shown}")
        texts = [t for _, t in log_lines(browser)]
        for says in ("action: mode diagsMode", "action: fan 1 (front) speed request 40 %"):
            check([t for t in texts if t.endswith(says)], f"no {says!r} in cell 2's log: {texts[-10:]}")
        browser.evaluate("(p => { p.value = '1'; p.dispatchEvent(new Event('change')); })"
                         "(document.getElementById('cell-picker')); true")
        shown = json.loads(browser.evaluate(page))
        check(shown["cell"] == "cell 1" and shown["request"] == "100 %", f"the picker opened {shown}")
        browser.screenshot(os.path.join(out, "dashboard-rack.png"))
    finally:
        status = sim.stop()
    check(status == 130, f"sb820-sim ended with {status}, not 130 (interrupted): {sim.stderr()}")


def raw_request(port, head, body=b"", pump=None, seconds=20):
    """Sends head and body, then, if pump is given, that chunk over and over
    until the server answers or closes (at most seconds); returns the status
    line and the bytes sent."""
    sent = 0
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        s.sendall(head.encode() + body)
        deadline = time.monotonic() + seconds
        if pump:
            s.setblocking(False)
            while time.monotonic() < deadline:
                _, writable, _ = select.select([], [s], [], 0.5)
                if select.select([s], [], [], 0)[0]:
                    break  # the answer is there
                try:
                    if writable:
                        sent += s.send(pump)
                except BlockingIOError:
                    pass
                except OSError:
                    break  # cut by the server
            s.setblocking(True)
        s.settimeout(max(1.0, deadline - time.monotonic()))
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
    return got.split(b"\r\n", 1)[0].decode(errors="replace"), sent


def hostile(args, out):
    """What a hostile page or client gets, one request each, from a board
    served on loopback with steering behind a token."""
    token = "t0ken-" + os.urandom(8).hex()
    token_path = os.path.join(out, "token")
    with open(token_path, "w") as f:
        f.write(token + "\n")
    with Sim(args, out, ["--until", "120", "--serve-control", "--serve-token-file", token_path,
                         os.path.join(args.examples, "demo.json")]) as sim:
        port = urllib.parse.urlparse(sim.url).port
        here = f"127.0.0.1:{port}"
        wait_for("fan 4's first published speed", lambda: fan(sim.board(), 4)["polls"] > 0, 10)
        good = '{"fan": 4, "value": 61}'
        steer = {"Content-Type": "application/json", "Authorization": "Bearer " + token}
        cases = [
            # what, method, path, headers, body, status, what the answer says
            ("forged Host, a read", "GET", "/api/board", {"Host": f"evil.example:{port}"}, None, 421,
             "does not answer for the host"),
            ("forged Host, the page", "GET", "/", {"Host": "evil.example"}, None, 421, "does not answer"),
            ("forged Host, steering", "POST", "/api/speed", {**steer, "Host": "evil.example"}, good, 421,
             "does not answer"),
            ("forged Origin", "POST", "/api/speed", {**steer, "Origin": "http://evil.example"}, good, 403,
             "another site's page"),
            ("Origin null", "POST", "/api/speed", {**steer, "Origin": "null"}, good, 403, "another site's page"),
            ("same host, other port", "POST", "/api/speed", {**steer, "Origin": "http://127.0.0.1:1"}, good, 403,
             "another site's page"),
            ("no token", "POST", "/api/speed", {"Content-Type": "application/json"}, good, 401, "needs the token"),
            ("wrong token", "POST", "/api/speed", {**steer, "Authorization": "Bearer wrong"}, good, 401,
             "wrong token"),
            ("token in the query", "POST", "/api/speed?token=" + token, {"Content-Type": "application/json"}, good,
             401, "needs the token"),
            ("media type application/jsonx", "POST", "/api/speed", {**steer, "Content-Type": "application/jsonx"},
             good, 415, "application/json"),
            ("media type text/plain", "POST", "/api/speed", {**steer, "Content-Type": "text/plain"}, good, 415,
             "application/json"),
            ("repeated cell", "GET", "/api/board?cell=0&cell=1", {}, None, 400, "cell: given more than once"),
            ("a method not served", "DELETE", "/api/speed", {}, None, 405, "allowed: POST, OPTIONS"),
            ("a body where none is taken", "GET", "/metrics", {"Content-Type": "text/plain"}, "hello", 413,
             "takes no request body"),
            ("a preflight from another site", "OPTIONS", "/api/speed",
             {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
              "Access-Control-Request-Headers": "content-type, authorization"}, None, 204, ""),
            ("a body beyond the bound", "POST", "/api/speed", steer, "[" + " " * 20000 + "]", 413, "too large"),
            ("health: the loop passes", "GET", "/healthz", {}, None, 200, "alive: the loop's last pass ended"),
            ("readiness: the mounts complete", "GET", "/readyz", {}, None, 200, "ready"),
            ("the token, from the board's own page", "POST", "/api/speed",
             {**steer, "Origin": f"http://{here}", "Content-Type": "Application/JSON; charset=utf-8"}, good, 200,
             '"ok":true'),
        ]
        table = []
        for what, method, path, headers, body, want, says in cases:
            connection = HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request(method, path, body=body, headers=headers)
            r = connection.getresponse()
            text = r.read().decode()
            grant = r.getheader("Access-Control-Allow-Origin")
            connection.close()
            table.append(f"  {what:<40} {r.status}")
            check(r.status == want and says in text and grant is None,
                  f"{what}: {r.status} {text!r} (Access-Control-Allow-Origin {grant}), wanted {want} {says!r}")
            if method == "OPTIONS":
                check(r.getheader("Allow") == "POST, OPTIONS", f"{what}: Allow {r.getheader('Allow')}")
        check(fan(sim.board(), 4)["request"] == 61, "the one good request did not steer fan 4")

        # Answers a browser must not sniff or keep; the page may only load itself.
        connection = HTTPConnection("127.0.0.1", port, timeout=10)
        for path, header, want in (("/api/board", "X-Content-Type-Options", "nosniff"),
                                   ("/api/board", "Cache-Control", "no-store"),
                                   ("/metrics", "Cache-Control", "no-store"),
                                   ("/", "Content-Security-Policy", "default-src 'self'")):
            connection.request("GET", path)
            r = connection.getresponse()
            r.read()
            check((r.getheader(header) or "").startswith(want), f"{path}: {header} {r.getheader(header)}")
        connection.close()

        # Huge bodies: refused where their bound ends, the server's memory
        # unmoved. (Before: a 300 MB chunked body took the process from 61 to
        # 677 MB before its answer.)
        before = sim.rss()
        chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"
        for what, head, want in (
                ("an endless chunked steering body",
                 f"POST /api/speed HTTP/1.1\r\nHost: {here}\r\nContent-Type: application/json\r\n"
                 f"Authorization: Bearer {token}\r\nTransfer-Encoding: chunked\r\n\r\n", "413"),
                ("an endless chunked body to /metrics",
                 f"POST /metrics HTTP/1.1\r\nHost: {here}\r\nTransfer-Encoding: chunked\r\n\r\n", "405"),
                ("a declared 300 MB body, not sent",
                 f"POST /api/speed HTTP/1.1\r\nHost: {here}\r\nContent-Type: application/json\r\n"
                 f"Authorization: Bearer {token}\r\nContent-Length: 300000000\r\n\r\n", "413")):
            status, sent = raw_request(port, head, pump=chunk if "endless" in what else None)
            table.append(f"  {what:<40} {status.split(' ')[1] if ' ' in status else status} "
                         f"(after {sent / 1e6:.1f} MB sent)")
            check(status.startswith("HTTP/1.1 " + want), f"{what}: {status!r}")
        grown = sim.rss() - before
        check(grown < 16 << 20, f"the huge bodies grew the server's memory by {grown / 1e6:.1f} MB")

        # Slow heads and deaf streams held open: real requests are answered
        # meanwhile, and the server counts what it holds.
        held = []
        try:
            for i in range(120):
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall((f"GET /api/stream HTTP/1.1\r\nHost: {here}\r\n\r\n" if i % 3 == 0
                           else f"GET /metrics HTTP/1.1\r\nHost: {here}\r\nX-Slow: ").encode())
                held.append(s)
            for path in ("", "metrics", "api/board"):
                status, text = sim.http(path)
                check(status == 200, f"/{path} with 120 hostile connections open: {status}")
            open_now = int(re.search(r"^sb820_http_connections_open (\d+)$", sim.http("metrics")[1], re.M).group(1))
            check(open_now >= 120, f"sb820_http_connections_open {open_now} with 120 held")
        finally:
            for s in held:
                s.close()
        table.append(f"  {'120 slow heads and deaf streams held':<40} /, /metrics, /api/board: 200")

        # Who steered, and who was refused, is in the event log; the token is not.
        def logged():
            lines = sim.log()
            return [line for line in lines if line["ev"] in ("action", "error") and "via" in line] or None
        lines = wait_for("the steering lines in the log file", logged, 5)
        applied = [line for line in lines if line["ev"] == "action"]
        refused = [line for line in lines if line["ev"] == "error"]
        check(len(applied) == 1 and applied[0]["value"] == 61 and applied[0]["via"] == "http"
              and applied[0]["client"].startswith("127.0.0.1:"), f"applied: {applied}")
        check(len(refused) >= 10 and all(line["msg"].startswith("POST /api/speed: ") for line in refused)
              and all(line["client"].startswith("127.0.0.1:") for line in refused), f"refused: {refused}")
        with open(sim.log_path) as f:
            check(token not in f.read(), "the token is in the event log")
        check(token not in sim.stderr(), "the token is on standard error")
        print("hostile requests and what each got:\n" + "\n".join(table))


def tls(args, out):
    """HTTPS with a certificate and key made for the test (nothing committed)."""
    need(args.openssl, "openssl")
    need(args.curl, "curl")
    files = {}
    for name in ("first", "second"):
        key, cert = os.path.join(out, name + ".key"), os.path.join(out, name + ".crt")
        r = subprocess.run([args.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                            "-keyout", key, "-out", cert], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"openssl req: {r.stderr}")
        files[name] = (cert, key)
    cert, key = files["first"]
    for extra, says in ((["--serve-cert", cert], "--serve-cert and --serve-key go together"),
                        (["--serve-cert", cert, "--serve-key", cert], "cannot use the private key"),
                        (["--serve-cert", cert, "--serve-key", files["second"][1]], "does not belong to the certificate"),
                        (["--serve-cert", key, "--serve-key", key], "cannot use the certificate")):
        r = subprocess.run([args.sim, "--quiet", "--serve", "0"] + extra, capture_output=True, text=True, timeout=30)
        check(r.returncode == 2 and says in r.stderr, f"{extra}: {r.returncode} {r.stderr!r}")

    context = ssl.create_default_context(cafile=cert)
    with Sim(args, out, ["--until", "120", "--serve-control", "--serve-cert", cert, "--serve-key", key],
             context=context) as sim:
        check(sim.url.startswith("https://127.0.0.1:"), f"served at {sim.url}")
        port = urllib.parse.urlparse(sim.url).port
        r = subprocess.run([args.curl, "-sS", "--noproxy", "*", "--max-time", "10", "--cacert", cert,
                            "-w", "\n%{http_code}", sim.url + "api/board"], capture_output=True, text=True, timeout=30)
        check(r.returncode == 0 and r.stdout.endswith("\n200") and '"fans"' in r.stdout, f"curl: {r.stdout} {r.stderr}")
        status, text = sim.http("api/opMode", '"diagsMode"', "POST", headers={"Origin": sim.url.rstrip("/")})
        check(status == 200, f"steering over HTTPS: {status} {text}")
        check(sim.board()["opModeName"] == "diagsMode", "the request over HTTPS did not steer")
        # Plain HTTP to the HTTPS port gets no answer but a closed connection.
        status, _ = raw_request(port, f"GET /api/board HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", seconds=15)
        check(not status.startswith("HTTP/"), f"plain HTTP to the HTTPS port got {status!r}")
        r = subprocess.run([args.curl, "-sS", "--noproxy", "*", "--max-time", "10", sim.url + "api/board"],
                           capture_output=True, text=True, timeout=30)
        check(r.returncode != 0, f"curl without the certificate: {r.returncode} {r.stdout}")
        print(f"HTTPS served at {sim.url}; curl and Python's ssl trust the test's certificate, plain HTTP is refused")


def signals(args, out):
    """A stop signal sent twice at once, as `timeout` sends it (to the process,
    then to its process group), with a stream client holding a server thread:
    the run still ends in order. A second server on the port is refused."""
    out_path = os.path.join(out, "signals.stdout")
    err_path = os.path.join(out, "signals.stderr")
    log_path = os.path.join(out, "signals.jsonl")
    with open(out_path, "w") as stdout, open(err_path, "w") as stderr:
        process = subprocess.Popen([args.sim, "--realtime", "--until", "inf", "--serve", "0", "--log", log_path],
                                   stdout=stdout, stderr=stderr, cwd=out, start_new_session=True)
    try:
        def address():
            check(process.poll() is None, "sb820-sim ended early")
            with open(err_path) as f:
                m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", f.read())
            return m and int(m.group(1))
        port = wait_for("sb820-sim to serve", address, 20)
        r = subprocess.run([args.sim, "--quiet", "--serve", str(port)], capture_output=True, text=True, timeout=30)
        check(r.returncode == 1 and f"cannot serve HTTP on 127.0.0.1:{port}: Address already in use" in r.stderr,
              f"a second server on port {port}: {r.returncode} {r.stderr!r}")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as stream:
            stream.sendall(b"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            wait_for("the stream's first event", lambda: b"event: " in stream.recv(65536), 10)
            time.sleep(1)
            # For the process, then for its group, just far enough apart that
            # the second is not merged into the first while still pending.
            os.kill(process.pid, signal.SIGTERM)
            time.sleep(0.05)
            os.killpg(process.pid, signal.SIGTERM)
            status = process.wait(20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(out_path) as f:
        summary = f.read()
    check(status == 143, f"sb820-sim ended with {status}, not 143 (SIGTERM): {summary[-300:]!r}")
    check("(interrupted)" in summary and "events applied:" in summary, f"no summary: {summary!r}")
    with open(log_path) as f:
        text = f.read()
    check(text.endswith("\n") and all(json.loads(line) for line in text.splitlines()), "the event log is cut short")
    check(os.path.getsize(os.path.join(out, "sb820-demo.png")) > 0, "no plot")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["steering", "prometheus", "dashboard", "rack", "signals", "hostile", "tls"])
    for option in ("--sim", "--examples", "--prometheus", "--promtool", "--chromium", "--out"):
        parser.add_argument(option, required=True)
    for option in ("--openssl", "--curl"):
        parser.add_argument(option)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        {"steering": steering, "prometheus": prometheus, "dashboard": dashboard, "rack": rack,
         "signals": signals, "hostile": hostile, "tls": tls}[args.check](args, args.out)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print(f"{args.check}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
