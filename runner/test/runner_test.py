#!/usr/bin/python3
"""sb820-agent-runner end to end, against the operating system: the chip is
served through FUSE by sb820-chip-file in a process of its own, the runner
reaches it through the kernel, and a real Redis server, HTTP on loopback and
a notification socket of the test's own watch it.

  runner_test.py redis    a speed request set on Redis changes the PWM byte
                          the chip process sees within one poll
  runner_test.py vanish   the chip process killed mid-run: faults reported,
                          fans failed, the runner goes on serving, and it
                          recovers when the chip comes back
  runner_test.py reload   the board file edited and SIGHUP: a new fan is set
                          up and polled, a removed one goes, a broken file
                          keeps the board as it runs
  runner_test.py notify   READY, STATUS, periodic WATCHDOG, RELOADING and
                          STOPPING on NOTIFY_SOCKET; the pings stop while the
                          activity loop is held and come back after
  runner_test.py faults   a chip whose accesses fail (EIO) for a while: that
                          fan is reported failed and then working again, the
                          others go on; one that answers ENODEV is closed
                          and opened again
  runner_test.py i2c      the i2c bus through the FUSE i2c file: the chip at
                          its address answers, another address does not
  runner_test.py slow     a chip slower than --access-timeout fails its
                          accesses without holding the runner; a longer
                          bound serves it
  runner_test.py usage    bad board files and command lines: exit 2, the
                          message names the line and column or the key; a
                          bus that cannot be opened: exit 1; journal lines

Every wait has a deadline and every process is stopped by its id. Without
/dev/fuse the FUSE tests say so on one line and are skipped (exit 77).
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "testlib"))
from sb820test import OPENER, SKIP, Failure, check, http, wait_for  # noqa: E402


def fan_board(fans, sensors=(0,)):
    return {"cell": 0,
            "fans": [{"id": f, "group": f, "maxRpm": 10000} for f in fans],
            "sensors": [{"input": s} for s in sensors],
            "leds": [{"name": "status", "red": 1300, "green": 1301, "greenLit": True}]}


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


class Chip:
    """sb820-chip-file serving a board's chip under folder/mnt."""

    def __init__(self, program, folder, scenario=None, extra=()):
        self.program, self.mount = program, os.path.join(folder, "mnt")
        self.scenario, self.extra = scenario, list(extra)
        self.log = os.path.join(folder, "chip.log")
        self.registers = os.path.join(self.mount, "registers")
        self.i2c = os.path.join(self.mount, "i2c")
        self.process = None
        os.makedirs(self.mount, exist_ok=True)

    def start(self):
        args = [self.program, *self.extra, self.mount] + ([self.scenario] if self.scenario else [])
        with open(self.log, "a") as log:
            self.process = subprocess.Popen(args, stderr=log, stdin=subprocess.DEVNULL)
        wait_for("the chip's files", lambda: self.process.poll() is None and os.path.exists(self.registers), 10)
        return self

    def pwm(self, group):
        fd = os.open(self.registers, os.O_RDONLY)
        try:
            return os.pread(fd, 1, (group + 63) * 16 + 3)[0]
        finally:
            os.close(fd)

    def kill(self):
        self.process.kill()
        self.process.wait(10)
        # The files go with it (auto_unmount), so that the mount point is free again.
        wait_for("the chip's files gone", lambda: not os.path.ismount(self.mount), 10)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        if os.path.ismount(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", self.mount], check=False)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Runner:
    """sb820-agent-runner with its standard error in folder/NAME.log."""

    def __init__(self, program, folder, args, env=None, name="runner"):
        self.log = os.path.join(folder, name + ".log")
        environment = dict(os.environ)
        for key in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"):
            environment.pop(key, None)
        environment.update(env or {})
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([program, *args], stderr=log, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, env=environment)
        self.url = None

    def text(self):
        with open(self.log) as f:
            return f.read()

    def served(self):
        def url():
            check(self.process.poll() is None, f"the runner ended:\n{self.text()}")
            for line in self.text().splitlines():
                if ": serving http://" in line:
                    return line.split("serving ", 1)[1].split(" ", 1)[0]
            return None
        self.url = wait_for("the runner's server", url, 10)
        return self

    def board(self):
        with OPENER.open(self.url + "api/board", timeout=5) as r:
            return json.loads(r.read())

    def fan(self, fan_id):
        return next(f for f in self.board()["fans"] if f["id"] == fan_id)

    def wait_log(self, text, seconds=10):
        wait_for(f"{text!r} in the runner's log", lambda: text in self.text(), seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise Failure("the runner did not stop on SIGTERM within 15 s")
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Redis:
    def __init__(self, folder):
        self.socket = os.path.join(folder, "redis.sock")
        self.process = subprocess.Popen(
            ["redis-server", "--port", "0", "--unixsocket", self.socket, "--save", "", "--appendonly", "no",
             "--dir", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the Redis server", lambda: self.cli("ping") == "PONG", 10)

    def cli(self, *args):
        return subprocess.run(["redis-cli", "-s", self.socket, *args], capture_output=True, text=True,
                              timeout=5).stdout.strip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)


def all_fans(runner, health):
    fans = [f for f in runner.board()["fans"] if f["configured"]]
    return fans and all(f["health"] == health for f in fans)


def file_bus(chip):
    return "file:" + chip.registers


def test_redis(o, tmp):
    write_json(os.path.join(tmp, "board.json"), fan_board([1, 2]))
    board = os.path.join(tmp, "board.json")
    with Chip(o.chip, tmp, board) as chip, Redis(tmp) as redis, \
            Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--state-db",
                                   "unix:" + redis.socket, "--serve", "0", "--serve-control"]) as runner:
        runner.served()
        wait_for("fan 1 working", lambda: runner.fan(1)["health"] == 1 and runner.fan(1)["polls"] >= 2, 15)
        wait_for("fan 1's state on Redis", lambda: redis.cli("hget", "SB820_FAN_STATE|0|1", "hwStatus") == "1", 10)
        # Settled at 50 %: the duty the chip holds stays close from poll to poll.
        before = chip.pwm(1)
        redis.cli("hset", "SB820_FAN_CONFIG|0|1", "speed", "95")
        asked = time.monotonic()
        wait_for("fan 1's PWM byte moving up for 95 %", lambda: chip.pwm(1) > before + 10, 3.5)
        check(time.monotonic() - asked <= 3.5, "the new duty took longer than one poll")
        wait_for("the request on the board", lambda: runner.fan(1)["request"] == 95, 5)
        check(runner.fan(2)["request"] == 50, "fan 2 was asked for nothing new")
        runner.wait_log("applied from the state database: SB820_FAN_CONFIG|0|1 speed = 95")
        # Who steered over HTTP, and who was refused, is in the service's log too.
        status, answer = http(runner.url + "api/speed", '{"fan": 2, "value": 70}')
        check(status == 200, f"steering over HTTP: {status} {answer}")
        runner.wait_log('applied http request from 127.0.0.1:')
        status, _ = http(runner.url + "api/speed", '{"fan": 2, "value": 101}')
        check(status == 400, f"an out-of-range request: {status}")
        runner.wait_log("refused http request from 127.0.0.1:")
        check(runner.stop() == 0, "the runner did not stop cleanly")
    text = runner.text()
    check("stopping on SIGTERM" in text and "stopped:" in text, f"no orderly stop in the log:\n{text}")


def test_vanish(o, tmp):
    board = os.path.join(tmp, "board.json")
    write_json(board, fan_board([1, 2]))
    chip = Chip(o.chip, tmp, board)
    try:
        chip.start()
        with Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--serve", "0"]) as runner:
            runner.served()
            wait_for("every fan working", lambda: all_fans(runner, 1), 15)
            chip.kill()
            # Three polls without a tach reading and the agent reports the fans failed.
            wait_for("every fan failed", lambda: all_fans(runner, 2), 15)
            text = runner.text()
            check("Transport endpoint is not connected" in text or "No such file" in text,
                  f"the failed accesses were not reported:\n{text}")
            check(runner.process.poll() is None, "the runner ended with its chip")
            chip.start()
            wait_for("every fan working again", lambda: all_fans(runner, 1), 20)
            runner.wait_log("answers again")
            check(runner.stop() == 0, "the runner did not stop cleanly")
    finally:
        chip.stop()


def test_reload(o, tmp):
    board = os.path.join(tmp, "board.json")
    chip_board = os.path.join(tmp, "chip.json")
    write_json(chip_board, fan_board([1, 2, 3]))
    write_json(board, fan_board([1, 2]))
    with Chip(o.chip, tmp, chip_board) as chip, \
            Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--serve", "0"]) as runner:
        runner.served()
        wait_for("fans 1 and 2 working", lambda: all_fans(runner, 1), 15)
        check(not any(f["id"] == 3 for f in runner.board()["fans"]), "fan 3 is there before the reload")
        write_json(board, fan_board([2, 3]))
        runner.process.send_signal(signal.SIGHUP)
        runner.wait_log("fan 1 removed, fan 3 added")
        wait_for("fan 3 set up and polled",
                 lambda: runner.fan(3)["configured"] and runner.fan(3)["polls"] >= 1 and runner.fan(3)["health"] == 1,
                 10)
        check(not runner.fan(1)["configured"], "fan 1 is still set up")
        with open(board, "w") as f:
            f.write('{"fans": [\n  {"id": 2, "group": 2,}\n]}\n')
        runner.process.send_signal(signal.SIGHUP)
        runner.wait_log("the board runs on as it was")
        check("line 2, column" in runner.text(), f"the broken file's place is not named:\n{runner.text()}")
        polls = runner.fan(3)["polls"]
        wait_for("fan 3 still polled", lambda: runner.fan(3)["polls"] > polls, 5)
        check(runner.stop() == 0, "the runner did not stop cleanly")


class NotifySocket:
    def __init__(self, folder):
        self.path = os.path.join(folder, "notify.sock")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(0.1)
        self.messages = []  # (time, line)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                data = self.socket.recv(4096).decode()
            except socket.timeout:
                continue
            for line in data.splitlines():
                self.messages.append((time.monotonic(), line))

    def wait(self, line, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(m == line for _, m in self.messages):
                return
            self.drain(0.1)
        raise Failure(f"{line} not sent within {seconds} s: {[m for _, m in self.messages]}")

    def times(self, line):
        return [t for t, m in self.messages if m == line]


def test_notify(o, tmp):
    board = os.path.join(tmp, "board.json")
    write_json(board, fan_board([1, 2]))
    notify = NotifySocket(tmp)
    env = {"NOTIFY_SOCKET": notify.path, "WATCHDOG_USEC": "400000"}
    with Runner(o.runner, tmp, ["--board", board, "--bus", "sim"], env) as runner:
        notify.wait("READY=1", 10)
        notify.drain(2.0)
        pings = notify.times("WATCHDOG=1")
        check(len(pings) >= 6, f"{len(pings)} watchdog pings in 2 s, at a 0.4 s interval")
        statuses = [m for _, m in notify.messages if m.startswith("STATUS=")]
        check(statuses and "fans failed: none of 2" in statuses[-1], f"no status line of the fans: {statuses}")
        runner.process.send_signal(signal.SIGHUP)
        notify.wait("RELOADING=1", 5)
        reloading = notify.times("RELOADING=1")[-1]
        wait_for("READY=1 after the reload",
                 lambda: notify.drain(0.1) or any(t >= reloading for t in notify.times("READY=1")), 5)
        check(runner.stop() == 0, "the runner did not stop cleanly")
        notify.drain(0.3)
        check(notify.times("STOPPING=1"), "no STOPPING=1")

    # The pings come from the activity loop: a loop held for 2 s sends none meanwhile.
    held = NotifySocket(tempfile.mkdtemp(dir=tmp))
    env = {"NOTIFY_SOCKET": held.path, "WATCHDOG_USEC": "400000", "SB820_TEST_HOLD": "1:2"}
    with Runner(o.runner, tmp, ["--board", board, "--bus", "sim", "--plugin", o.holding_plugin], env,
                name="held") as runner:
        held.wait("READY=1", 10)
        held.drain(4.5)
        pings = held.times("WATCHDOG=1")
        gaps = [b - a for a, b in zip(pings, pings[1:])]
        longest = max(gaps) if gaps else 0
        check(longest >= 1.6, f"the pings went on while the loop was held (longest gap {longest:.2f} s)")
        after = [t for t in pings if t > pings[gaps.index(longest)] + longest - 0.01]
        check(len(after) >= 2, "the pings did not come back once the loop went on")
        check(runner.stop() == 0, "the runner did not stop cleanly")


def test_faults(o, tmp):
    board = os.path.join(tmp, "board.json")
    chip_board = os.path.join(tmp, "chip.json")
    write_json(board, fan_board([1, 2]))
    faults = [{"at": 3, "busFault": {"kind": "fail", "access": "read", "first": "0x469", "last": "0x46A", "for": 8}},
              {"at": 3, "busFault": {"kind": "throw", "access": "read", "offset": "0x495", "for": 0.5}}]
    write_json(chip_board, dict(fan_board([1, 2]), events=faults))
    with Chip(o.chip, tmp, chip_board) as chip, \
            Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--serve", "0"]) as runner:
        runner.served()
        wait_for("fan 1 failed while its tach reads fail", lambda: runner.fan(1)["health"] == 2, 15)
        check(runner.fan(2)["health"] == 1, "fan 2 failed with fan 1")
        wait_for("fan 1 working again", lambda: runner.fan(1)["health"] == 1, 15)
        text = runner.text()
        # The tach's failures at every poll, between good accesses, are said once, not at every poll.
        check(text.count("Input/output error") <= 1, f"the failing tach floods the log:\n{text}")
        for said in ("read at 0x495: No such device", "(No such device); opening it again", "opened"):
            check(said in text, f"{said!r} not in the runner's log:\n{text}")
        check(runner.stop() == 0, "the runner did not stop cleanly")


def test_i2c(o, tmp):
    board = os.path.join(tmp, "board.json")
    write_json(board, fan_board([1, 2]))
    with Chip(o.chip, tmp, board, ["--i2c-address", "0x2d"]) as chip:
        with Runner(o.runner, tmp, ["--board", board, "--bus", f"i2c:{chip.i2c}@0x2d", "--serve", "0"]) as runner:
            runner.served()
            wait_for("every fan working over i2c", lambda: all_fans(runner, 1), 15)
            rpm = runner.fan(1)["rpm"]
            check(isinstance(rpm, (int, float)) and rpm > 1000, f"no rotor speed from the tach reads: {rpm!r}")
            check(runner.stop() == 0, "the runner did not stop cleanly")
        with Runner(o.runner, tmp, ["--board", board, "--bus", f"i2c:{chip.i2c}@0x2e", "--serve", "0"],
                    name="elsewhere") as runner:
            runner.served()
            wait_for("every fan failed at an address nobody answers", lambda: all_fans(runner, 2), 15)
            check("No such device or address" in runner.text(), f"the missing chip is not named:\n{runner.text()}")
            check(runner.stop() == 0, "the runner did not stop cleanly")


def test_slow(o, tmp):
    board = os.path.join(tmp, "board.json")
    write_json(board, fan_board([1]))
    with Chip(o.chip, tmp, board, ["--delay", "400"]) as chip:
        with Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--serve", "0",
                                    "--access-timeout", "250"]) as runner:
            runner.served()
            wait_for("the slow chip's fan failed", lambda: all_fans(runner, 2), 20)
            started = time.monotonic()
            runner.board()
            check(time.monotonic() - started < 1.0, "the server waited for the chip")
            check("no answer within 250 ms" in runner.text(), f"the time-out is not reported:\n{runner.text()}")
            check(runner.stop() == 0, "the runner did not stop cleanly")
        with Runner(o.runner, tmp, ["--board", board, "--bus", file_bus(chip), "--serve", "0",
                                    "--access-timeout", "1000"], name="patient") as runner:
            runner.served()
            wait_for("the slow chip's fan working with a longer bound",
                     lambda: all_fans(runner, 1) and runner.fan(1)["polls"] >= 2, 25)
            check(runner.stop() == 0, "the runner did not stop cleanly")


def run(program, *args, env=None, timeout=20):
    environment = dict(os.environ)
    environment.pop("JOURNAL_STREAM", None)
    environment.update(env or {})
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=timeout, env=environment)


def test_usage(o, tmp):
    good = os.path.join(tmp, "good.json")
    write_json(good, fan_board([1]))
    files = {
        "syntax.json": ('{"fans": [\n  {"id": 1 "group": 1}\n]}', "line 2, column"),
        "value.json": ('{"fans": [{"id": 1, "group": 300}]}', "fans[0].group"),
        "unknown.json": ('{"fans": [], "fanz": []}', "fanz"),
        "nul.json": ('{"fans": []}\0', "NUL"),
    }
    for name, (text, named) in files.items():
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(text)
        r = run(o.runner, "--board", path, "--bus", "sim")
        check(r.returncode == 2 and named in r.stderr and path in r.stderr,
              f"{name}: exit {r.returncode}, {r.stderr!r}")
    cases = [
        (["--board", os.path.join(tmp, "missing.json"), "--bus", "sim"], 2, "missing.json"),
        (["--board", good], 2, "--bus"),
        (["--bus", "sim"], 2, "--board"),
        (["--board", good, "--bus", "usb:3"], 2, "--bus wants"),
        (["--board", good, "--bus", "i2c:/dev/i2c-1@0x99"], 2, "7-bit address"),
        (["--board", good, "--bus", "file:"], 2, "file: wants"),
        (["--board", good, "--bus", "sim", "--until", "soon"], 2, "--until"),
        (["--board", good, "--bus", "sim", "--access-timeout", "0"], 2, "--access-timeout"),
        (["--board", good, "--bus", "sim", "--serve-control"], 2, "--serve-control needs --serve"),
        (["--board", good, "--bus", "file:" + os.path.join(tmp, "no-chip")], 1, "cannot reach the chip"),
        (["--board", good, "--bus", "sim:" + os.path.join(tmp, "missing.json")], 1, "missing.json"),
    ]
    for args, status, named in cases:
        r = run(o.runner, *args)
        check(r.returncode == status and named in r.stderr, f"{args}: exit {r.returncode}, {r.stderr!r}")
    # The framework reads KIVTRACE by itself: a malformed one is a usage error, as --trace is.
    r = run(o.runner, "--board", good, "--bus", "sim", "--until", "0", env={"KIVTRACE": "x" * 80000 + "/"})
    check(r.returncode == 2 and "KIVTRACE wants levels like" in r.stderr and len(r.stderr) < 400,
          f"a malformed KIVTRACE: exit {r.returncode}, {r.stderr[:300]!r}")

    # A scenario as a board file: its timeline is ignored with a warning, and the board runs.
    scripted = os.path.join(tmp, "scripted.json")
    write_json(scripted, dict(fan_board([1]), events=[{"at": 1, "speed": {"fan": 1, "value": 80}}], until=5))
    r = run(o.runner, "--board", scripted, "--bus", "sim", "--until", "2.5")
    check(r.returncode == 0, f"the scripted board did not run: {r.returncode} {r.stderr!r}")
    check("warning: " + scripted + ": events: ignored" in r.stderr and "until: ignored" in r.stderr,
          f"no warnings for what a board file does not play: {r.stderr!r}")
    check("stopped: fans failed: none of 1" in r.stderr, f"no orderly end: {r.stderr!r}")

    # Under the journal every line carries its priority, and not the program's name.
    log = os.path.join(tmp, "journal.log")
    with open(log, "w") as f:
        st = os.fstat(f.fileno())
        subprocess.run([o.runner, "--board", scripted, "--bus", "sim", "--until", "0.5"], stderr=f, timeout=20,
                       env=dict(os.environ, JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}"), check=True)
    with open(log) as f:
        lines = f.read().splitlines()
    check(lines and all(line[:3] in ("<3>", "<4>", "<6>") or "serving http" in line for line in lines),
          f"lines without a priority under the journal: {lines}")
    check(any(line.startswith("<4>") and "events: ignored" in line for line in lines), f"{lines}")


FUSE_TESTS = {"redis", "vanish", "reload", "faults", "i2c", "slow"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("test", choices=["redis", "vanish", "reload", "notify", "faults", "i2c", "slow", "usage"])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--chip", required=True)
    parser.add_argument("--holding-plugin", required=True)
    o = parser.parse_args()
    if o.test in FUSE_TESTS:
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            print(f"runner_test {o.test}: skipped: /dev/fuse is missing or not usable here")
            return SKIP
    with tempfile.TemporaryDirectory(prefix="sb820-runner-") as tmp:
        try:
            globals()["test_" + o.test](o, tmp)
        except Failure as e:
            print(f"runner_test {o.test}: FAILED: {e}")
            for name in sorted(os.listdir(tmp)):
                if name.endswith(".log"):
                    with open(os.path.join(tmp, name)) as f:
                        print(f"--- {name}\n{f.read()[-3000:]}")
            return 1
    print(f"runner_test {o.test}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
