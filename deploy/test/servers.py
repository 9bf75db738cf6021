"""The real servers the deployment tests start, and what they share.

Every program runs in the test's own temporary folder, listens where the test
says (loopback, or an address of a network namespace the test made), is
stopped by its process id, and dies with the test even if the test is killed
(the kernel's parent-death signal). Every wait has a deadline. Standard
library only: Debian's python3 runs this.
"""
import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# No proxy from the environment may see this traffic.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
SKIP = 77

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need(path, package):
    check(path and "NOTFOUND" not in path and os.access(path, os.X_OK),
          f"{path!r} is not there: install Debian's {package} package (scripts/setup.sh does)")


def wait_for(what, probe, seconds, pause=0.2):
    """probe() until it returns something true; fails after seconds, with the last reason."""
    deadline = time.monotonic() + seconds
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except (Failure, OSError, ValueError, KeyError, IndexError) as e:
            last = e
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {seconds} s waiting for {what} (last: {last!r})")
        time.sleep(pause)


def http(url, body=None, timeout=5):
    """(status, body text) of one request; HTTP errors are answers too."""
    request = urllib.request.Request(url, data=body.encode() if body is not None else None)
    if body is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with OPENER.open(request, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def get_json(url, timeout=5):
    status, text = http(url, timeout=timeout)
    check(status == 200, f"GET {url}: {status} {text[:200]}")
    return json.loads(text)


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Processes:
    """The programs a test started, stopped by pid in reverse order (SIGTERM,
    then SIGKILL after a grace period); each one's output goes to a log file
    in the test's folder."""

    def __init__(self, folder):
        self.folder = folder
        self.running = []

    def start(self, name, command, **kwargs):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   preexec_fn=_die_with_parent, cwd=self.folder, **kwargs)
        log.close()
        process.name = name
        process.log_path = log.name
        self.running.append(process)
        return process

    @staticmethod
    def log(process):
        with open(process.log_path, errors="replace") as f:
            return f.read()

    def stop(self, process, sig=signal.SIGTERM, grace=10):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)
        return process.returncode

    def stop_all(self):
        for process in reversed(list(self.running)):
            self.stop(process)

    def alive(self, process):
        check(process.poll() is None, f"{process.name} ended early ({process.returncode}): {self.log(process)[-2000:]}")
        return True


def rule_metrics(text):
    """The board's metric names a rule file reads (expressions and annotations)."""
    return set(re.findall(r"\bsb820_[a-z_]+[a-z]\b", text))


def missing_metrics(rules, url):
    """The names of rules that the board at url does not serve: a rule on a
    name nobody serves never fires, and says nothing about it."""
    status, text = http(url + "metrics")
    check(status == 200, f"{url}metrics: {status}")
    served = set(re.findall(r"^# TYPE (\S+)", text, re.M)) | set(re.findall(r"^([a-z_]+)[{ ]", text, re.M))
    return sorted(rule_metrics(rules) - served)


def scaled_rules(text, factor):
    """The rule file's text with every `for:` duration divided by factor, so
    that an end-to-end run takes seconds; the expressions stay as shipped."""
    units = {"ms": 0.001, "s": 1, "m": 60, "h": 3600}

    def shorter(m):
        seconds = float(m.group(2)) * units[m.group(3)]
        return f"{m.group(1)}{max(1, round(seconds / factor))}s"
    text, count = re.subn(r"^(\s+for: )(\d+)(ms|s|m|h)\s*$", shorter, text, flags=re.M)
    check(count > 0, "no `for:` in the rule file")
    return text


class Prometheus:
    """Debian's Prometheus server on host:port with the given configuration text."""

    def __init__(self, processes, program, config, host="127.0.0.1", name="prometheus"):
        self.folder = os.path.join(processes.folder, name)
        os.makedirs(self.folder, exist_ok=True)
        config_path = os.path.join(self.folder, "prometheus.yml")
        with open(config_path, "w") as f:
            f.write(config)
        port = free_port(host)
        self.url = f"http://{host}:{port}/"
        self.process = processes.start(name, [
            program, "--config.file=" + config_path, "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
            f"--web.listen-address={host}:{port}", "--log.level=warn",
            # Firing alerts are sent again each second (not each minute), so
            # that a fresh Alertmanager hears them at once.
            "--rules.alert.resend-delay=1s"])
        wait_for("Prometheus to be ready", lambda: processes.alive(self.process)
                 and http(self.url + "-/ready", timeout=2)[0] == 200, 30)

    def query(self, expression, at=None):
        query = {"query": expression}
        if at is not None:
            query["time"] = at
        answer = get_json(self.url + "api/v1/query?" + urllib.parse.urlencode(query))
        return answer["data"]["result"]

    def query_range(self, expression, start, end, step=1):
        """Each series of expression, evaluated every step seconds from start to end, with its values."""
        query = {"query": expression, "start": start, "end": end, "step": step}
        return get_json(self.url + "api/v1/query_range?" + urllib.parse.urlencode(query))["data"]["result"]

    def alerts(self):
        return get_json(self.url + "api/v1/alerts")["data"]["alerts"]


class Alertmanager:
    """Debian's Alertmanager on loopback, alone (no cluster port)."""

    def __init__(self, processes, program, config):
        self.folder = os.path.join(processes.folder, "alertmanager")
        os.makedirs(self.folder, exist_ok=True)
        config_path = os.path.join(self.folder, "alertmanager.yml")
        with open(config_path, "w") as f:
            f.write(config)
        port = free_port()
        self.address = f"127.0.0.1:{port}"
        self.url = f"http://{self.address}/"
        self.process = processes.start("alertmanager", [
            program, "--config.file=" + config_path, "--storage.path=" + os.path.join(self.folder, "data"),
            f"--web.listen-address={self.address}", "--cluster.listen-address=", "--log.level=warn"])
        wait_for("Alertmanager to be ready", lambda: processes.alive(self.process)
                 and http(self.url + "-/ready", timeout=2)[0] == 200, 30)


class Webhook:
    """A webhook receiver on loopback: keeps every notification posted to it."""

    def __init__(self):
        self.notifications = []
        lock = self.lock = threading.Lock()
        kept = self.notifications

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with lock:
                    kept.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/sb820-alerts"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def received(self):
        with self.lock:
            return list(self.notifications)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
