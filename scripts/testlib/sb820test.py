"""What the Python end-to-end tests share: checks, deadlines, plain HTTP on
loopback, free ports, and the processes a test starts.

Every wait has a deadline; every program a test starts is stopped by its
process id and dies with the test even if the test is killed (the kernel's
parent-death signal). A missing program fails the test naming the Debian
package to install. Standard library only: Debian's python3 runs this.

A test finds this module beside the repository's scripts:
    sys.path.insert(0, os.path.join(<repository>, "scripts", "testlib"))
"""
import ctypes
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

# No proxy from the environment may see this traffic.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
# The exit status ctest takes for a skipped test (SKIP_RETURN_CODE).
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


def wait_for(what, probe, seconds, pause=0.1):
    """probe() until it returns something true; fails after seconds, with the last reason."""
    deadline = time.monotonic() + seconds
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except (Failure, OSError, ValueError, KeyError, IndexError) as e:
            last = e  # not there yet; the deadline reports the last reason
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {seconds} s waiting for {what} (last: {last!r})")
        time.sleep(pause)


def http(url, body=None, method=None, timeout=5, headers=None, context=None):
    """(status, body text) of one request; HTTP errors are answers too. A
    body is sent as JSON unless the headers say otherwise."""
    data = body.encode() if isinstance(body, str) else body
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    if data is not None and not request.has_header("Content-type"):
        request.add_header("Content-Type", "application/json")
    opener = OPENER if context is None else urllib.request.build_opener(
        urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context))
    try:
        with opener.open(request, timeout=timeout) as r:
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


def die_with_parent():
    """For preexec_fn: the child is killed when the test's process ends."""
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
                                   preexec_fn=die_with_parent, cwd=self.folder, **kwargs)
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
