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

Every test runs the simulator on the wall clock and ends it with SIGINT (exit
status 130, an interrupted run); all
traffic stays on loopback and every wait has a deadline. A missing program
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
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

# Loopback only: no proxy from the environment may see this traffic.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need(path, package):
    check(path and "NOTFOUND" not in path and os.access(path, os.X_OK),
          f"{path!r} is not there: install Debian's {package} package (scripts/setup.sh does)")


def http(url, body=None, method=None, timeout=5):
    """(status, body text) of one request; HTTP errors are answers too."""
    data = body.encode() if isinstance(body, str) else body
    request = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with OPENER.open(request, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def wait_for(what, probe, seconds):
    """probe() until it returns something true; fails after seconds."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except (Failure, OSError, ValueError, KeyError, IndexError) as e:
            last = e  # not there yet; the deadline reports the last reason
        time.sleep(0.2)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    """sb820-sim on the wall clock, serving on a port of its choosing."""

    def __init__(self, args, out, extra, name="sim"):
        self.err_path = os.path.join(out, name + ".stderr")
        self.log_path = os.path.join(out, name + ".jsonl")
        command = [args.sim, "--realtime", "--quiet", "--serve", "0", "--log", self.log_path] + extra
        self.err = open(self.err_path, "w")
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.err, cwd=out)

        def address():
            check(self.process.poll() is None, f"sb820-sim ended early: {self.stderr()}")
            m = re.search(r"serving (http://127\.0\.0\.1:\d+/)", self.stderr())
            return m and m.group(1)
        try:
            self.url = wait_for("sb820-sim to serve", address, 20)
            wait_for("the first snapshot", lambda: json.loads(http(self.url + "api/boards")[1]), 10)
        except Failure:
            self.process.kill()  # no run left behind to write into the next one's files
            self.process.wait()
            raise

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def board(self, cell=None):
        status, body = http(self.url + "api/board" + ("" if cell is None else f"?cell={cell}"))
        check(status == 200, f"/api/board: {status} {body}")
        return json.loads(body)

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
                        (["--serve-control"], "--serve-control needs --serve")):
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
        check(action[0]["value"] == 70, f"logged {action}")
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

    def __init__(self, chromium, out):
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=out)
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server", "--window-size=1400,1300",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe"]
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
        browser = DevTools(args.chromium, out)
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
    """The demo board: tables, backfilled charts, the page's own steering,
    the event log as text with register traffic behind its filter."""
    sim = Sim(args, out, ["--until", "120", "--serve-control", os.path.join(args.examples, "demo.json")])
    try:
        board = wait_for("every fan's first speed", lambda: all(f["polls"] > 0 for f in sim.board()["fans"])
                         and sim.board(), 10)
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

        # Fan 4 through the page's own control: the request, then the duty.
        duty_before = fan(sim.board(), 4)["pwm"]
        browser.evaluate("document.getElementById('speed-4').value = 95; "
                         "document.getElementById('set-speed-4').click(); true")
        wait_for("the page to report the request done",
                 lambda: json.loads(browser.evaluate(rows))["status"] == "speed: done", 10)
        check(fan(sim.board(), 4)["request"] == 95, "the page's request did not reach fan 4's record")
        wait_for("fan 4's duty to rise", lambda: fan(sim.board(), 4)["pwm"] > duty_before + 20, 30)
        duty = fan(sim.board(), 4)["duty"]
        wait_for("the page to show fan 4's new duty", lambda: float(json.loads(browser.evaluate(rows))["fans"][3][3]
                                                                    .split()[0]) > duty_before * 100 / 255 + 5, 10)
        # The controls follow the board when it is steered from elsewhere.
        for action, body in (("speed", '{"fan": 4, "value": 80}'), ("opMode", '"diagsMode"')):
            status, text = http(sim.url + "api/" + action, body, "POST")
            check(status == 200, f"{action} {body}: {status} {text}")
        wait_for("the page's controls to follow the board", lambda: (lambda p: p["speed4"] == "80"
                 and p["mode"] == "diagsMode")(json.loads(browser.evaluate(rows))), 10)
        http(sim.url + "api/opMode", '"normalMode"', "POST")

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
            stream.sendall(b"GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n")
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
    parser.add_argument("check", choices=["steering", "prometheus", "dashboard", "rack", "signals"])
    for option in ("--sim", "--examples", "--prometheus", "--promtool", "--chromium", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        {"steering": steering, "prometheus": prometheus, "dashboard": dashboard, "rack": rack,
         "signals": signals}[args.check](args, args.out)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print(f"{args.check}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
