"""The real servers the deployment tests start (Prometheus, Alertmanager, a
webhook receiver), on top of what every end-to-end test shares
(scripts/testlib/sb820test.py).

Every program runs in the test's own temporary folder, listens where the test
says (loopback, or an address of a network namespace the test made), is
stopped by its process id, and dies with the test even if the test is killed
(the kernel's parent-death signal). Every wait has a deadline. Standard
library only: Debian's python3 runs this.
"""
import json
import os
import re
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "testlib"))

from sb820test import (OPENER, SKIP, Failure, Processes, check, free_port, get_json, http, need,  # noqa: E402,F401
                       wait_for)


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
