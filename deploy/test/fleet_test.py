#!/usr/bin/python3
"""A fleet across hosts: boards in network namespaces of their own, one
Prometheus and one replicated Redis behind three Sentinels; part of the
fleet cut off and healed, then the master killed.

    fleet_test.py --runner RUNNER --board BOARD.json --deploy DEPLOY_DIR --prometheus PROGRAM
                  --redis-server PROGRAM --redis-sentinel PROGRAM --redis-cli PROGRAM
                  --ip PROGRAM --nft PROGRAM --out DIR [--boards N] [--cut K] [--hold SECONDS]

The test makes a hub namespace holding a bridge (10.82.0.1/24) and one
namespace per board, each joined to the bridge by a veth pair (board i at
10.82.0.(10+i)); these addresses exist only inside those namespaces. The
hub runs the Redis master, its replica and three Sentinels, and Prometheus
with the shipped fleet configuration (targets written by
sb820-fleet-targets) and the shipped rules (`for:` durations divided by 5).
Every board is sb820-agent-runner --bus sim serving HTTP on its address and
mirrored through Sentinel.

1. The fleet settles: every board scraped and in Redis, no alert at all;
   a board serves every metric the rules read.
2. nftables in the last K boards' namespaces drops everything on their
   link. Their Sb820BoardNotScraped alerts fire; inside their namespaces
   their fans go on being polled and held at their targets; their Redis
   links notice the silence. Meanwhile their state keys are deleted on the
   server (as their expiry would do) and a client changes a fan's request.
3. The rules are deleted: the boards are scraped again, their alerts
   resolve, every key they had is back, fresh, and the request is taken.
   The other boards noticed nothing: no alert of theirs, pending or firing,
   at any time, and their links were never lost.
4. The master is killed: every board writes to the new master, with every
   key it had before.

The times taken (healing, failover) are printed. Every process is stopped
by its id and dies with the test; the namespaces are deleted at the end,
and those of an earlier run that was killed, at the start. Where network
namespaces cannot be made (not root, no CAP_NET_ADMIN) the test says so on
one line and exits 77 (skipped).
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from servers import (Failure, Processes, Prometheus, SKIP, check, get_json, missing_metrics, need, scaled_rules,
                     wait_for)

SUBNET = "10.82.0"
HUB = f"{SUBNET}.1"
PORT = 8820
MASTER_NAME = "sb820"
REDIS_PORTS = {"master": 6379, "replica": 6380}
SENTINEL_PORTS = (26379, 26380, 26381)
PREFIX = "sb820f"  # namespaces: sb820f<pid>-hub, sb820f<pid>-b<i>
CUT_TABLE = "sb820_cut"
# The servers are on a network, so they take a password (the boards read it
# from a file, never from their command line).
PASSWORD = "fleet-" + os.urandom(8).hex()
# What a runner says when its state database goes: closed, or silent.
LINK_LOST = re.compile(r"lost the connection|has not answered")
_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def run(*command, timeout=30):
    r = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    check(r.returncode == 0, f"{' '.join(command)}: {r.returncode} {r.stderr.strip()}")
    return r.stdout


def enter(namespace):
    """Moves the calling thread into the named network namespace."""
    fd = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if _libc.setns(fd, _CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {namespace}")
    finally:
        os.close(fd)


def inside(namespace, action):
    """action() run on a thread of its own inside namespace; its result or its exception."""
    outcome = {}

    def body():
        try:
            enter(namespace)
            outcome["value"] = action()
        except BaseException as e:  # handed to the caller
            outcome["error"] = e
    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


class Network:
    """The hub namespace with its bridge, and one namespace per board."""

    def __init__(self, ip, boards):
        self.ip = ip
        self.hub = f"{PREFIX}{os.getpid()}-hub"
        self.boards = [f"{PREFIX}{os.getpid()}-b{i}" for i in range(1, boards + 1)]
        self.made = []

    def sweep(self):
        """Deletes the namespaces of earlier runs whose test process is gone."""
        for line in run(self.ip, "netns", "list").splitlines():
            m = re.match(rf"({PREFIX}(\d+)-\S+)", line)
            if m and not os.path.exists(f"/proc/{m.group(2)}"):
                subprocess.run([self.ip, "netns", "del", m.group(1)], capture_output=True, timeout=30)

    def make(self):
        hub = self.hub
        self.add(hub)
        for command in (["link", "set", "lo", "up"], ["link", "add", "br0", "type", "bridge"],
                        ["addr", "add", f"{HUB}/24", "dev", "br0"], ["link", "set", "br0", "up"]):
            run(self.ip, "-n", hub, *command)
        for i, board in enumerate(self.boards, 1):
            self.add(board)
            run(self.ip, "-n", hub, "link", "add", f"vb{i}", "type", "veth", "peer", "name", "eth0", "netns", board)
            run(self.ip, "-n", hub, "link", "set", f"vb{i}", "master", "br0", "up")
            for command in (["link", "set", "lo", "up"], ["addr", "add", f"{address(i)}/24", "dev", "eth0"],
                            ["link", "set", "eth0", "up"]):
                run(self.ip, "-n", board, *command)

    def add(self, name):
        run(self.ip, "netns", "add", name)
        self.made.append(name)

    def delete(self):
        for name in reversed(self.made):
            # Whatever still runs in it goes first (the test's own processes only live there).
            pids = subprocess.run([self.ip, "netns", "pids", name], capture_output=True, text=True, timeout=30)
            for pid in pids.stdout.split():
                if int(pid) == os.getpid():
                    continue  # the test itself, on the hub
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run([self.ip, "netns", "del", name], capture_output=True, timeout=30)
        self.made = []


def address(i):
    return f"{SUBNET}.{10 + i}"


def instance(i):
    return f"{address(i)}:{PORT}"


class Redis:
    """redis-cli against a server or a Sentinel of the hub, with the fleet's password."""

    def __init__(self, cli):
        self.cli = cli

    def __call__(self, port, *command):
        r = subprocess.run([self.cli, "-h", HUB, "-p", str(port), "--raw", *command], capture_output=True, text=True,
                           timeout=30, env=dict(os.environ, REDISCLI_AUTH=PASSWORD))
        check(r.returncode == 0, f"redis-cli -p {port} {' '.join(command)}: {r.returncode} {r.stderr.strip()}")
        return r.stdout.splitlines()

    def keys(self, port, cell):
        return {k for k in self(port, "--scan", "--pattern", "SB820_*") if k.split("|")[1:2] == [str(cell)]}

    def hash(self, port, key):
        values = self(port, "hgetall", key)
        return dict(zip(values[::2], values[1::2]))


def written_since(redis, port, since, keys, what):
    """When each board (cell: its keys) had written its full state to the server on port after
    since: its key set complete again, and its board state's first timestamp after since (the
    board's own clock, the same host's as the test's)."""
    written = {}

    def look():
        for cell, had in keys.items():
            if cell not in written:
                stamp = float(redis.hash(port, f"SB820_BOARD_STATE|{cell}").get("timestamp", 0))
                if stamp > since and redis.keys(port, cell) >= had:
                    written[cell] = stamp
        return len(written) == len(keys)
    wait_for(what, look, 60, pause=0.05)
    return written


def sentinels_ready(redis):
    for port in SENTINEL_PORTS:
        values = redis(port, "sentinel", "master", MASTER_NAME)
        known = dict(zip(values[::2], values[1::2]))
        if known.get("num-slaves") != "1" or known.get("num-other-sentinels") != "2":
            return False
    return True


def start_redis(processes, args, folder):
    """The master, its replica and three Sentinels on the hub; the password in their files, off
    their command lines."""
    for role, port in REDIS_PORTS.items():
        data = os.path.join(folder, role)
        os.makedirs(data)
        config = os.path.join(data, "redis.conf")
        with open(config, "w") as f:
            f.write(f"port {port}\nbind {HUB}\ndir {data}\nsave \"\"\nappendonly no\n"
                    f"requirepass {PASSWORD}\nmasterauth {PASSWORD}\n")
            if role == "replica":
                f.write(f"replicaof {HUB} {REDIS_PORTS['master']}\n")
        processes.start("redis-" + role, [args.redis_server, config])
    for n, port in enumerate(SENTINEL_PORTS):
        data = os.path.join(folder, f"sentinel{n}")
        os.makedirs(data)
        config = os.path.join(data, "sentinel.conf")
        with open(config, "w") as f:
            f.write(f"port {port}\nbind {HUB}\ndir {data}\nrequirepass {PASSWORD}\n"
                    f"sentinel monitor {MASTER_NAME} {HUB} {REDIS_PORTS['master']} 2\n"
                    f"sentinel auth-pass {MASTER_NAME} {PASSWORD}\nsentinel sentinel-pass {PASSWORD}\n"
                    f"sentinel down-after-milliseconds {MASTER_NAME} 1000\n"
                    f"sentinel failover-timeout {MASTER_NAME} 5000\n")
        processes.start(f"sentinel{n}", [args.redis_sentinel, config])


def prometheus_config(deploy, folder, boards_list, targets_program):
    """The shipped fleet configuration and rules, in folder, with the fleet's targets file."""
    os.makedirs(os.path.join(folder, "sb820-targets"))
    run(sys.executable, targets_program, "--output", os.path.join(folder, "sb820-targets", "fleet.json"), boards_list)
    with open(os.path.join(deploy, "sb820-alerts.yml")) as f:
        rules = scaled_rules(f.read(), 5)
    with open(os.path.join(folder, "sb820-alerts.yml"), "w") as f:
        f.write(rules)
    with open(os.path.join(deploy, "prometheus-fleet.yml")) as f:
        config = f.read()
    # Faster, and without an Alertmanager: the alerts are read from Prometheus.
    for pattern, replacement in ((r"^(\s+evaluation_interval: ).*$", r"\g<1>1s"),
                                 (r"^(\s+scrape_interval: ).*$", r"\g<1>1s"),
                                 (r"^(\s+scrape_timeout: ).*$", r"\g<1>1s"),
                                 (r"^alerting:\n(  .*\n)+", "")):
        config, count = re.subn(pattern, replacement, config, flags=re.M)
        check(count == 1, f"the fleet configuration has {count} matches of {pattern!r}, not one")
    return config


def fleet(args, processes, network):
    redis = Redis(args.redis_cli)
    boards = range(1, args.boards + 1)
    cut = list(boards)[-args.cut:]
    kept = [i for i in boards if i not in cut]

    start_redis(processes, args, os.path.join(args.out, "redis"))
    wait_for("the Sentinels to know the replica and each other", lambda: sentinels_ready(redis), 30)

    boards_list = os.path.join(args.out, "boards.txt")
    with open(boards_list, "w") as f:
        f.writelines(f"{instance(i)} board=b{i}\n" for i in boards)
    folder = os.path.join(args.out, "prometheus")
    config = prometheus_config(args.deploy, folder, boards_list, os.path.join(args.deploy, "sb820-fleet-targets"))
    prometheus = Prometheus(processes, args.prometheus, config, host=HUB)

    state_db = "sentinel://" + ",".join(f"{HUB}:{p}" for p in SENTINEL_PORTS) + "/" + MASTER_NAME
    password = os.path.join(args.out, "redis.pw")
    with open(os.open(password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(PASSWORD + "\n")
    runners = {}
    for i in boards:
        runners[i] = processes.start(f"board{i}", [
            args.ip, "netns", "exec", network.boards[i - 1], args.runner, "--board", args.board, "--bus", "sim",
            "--cell", str(i), "--serve", instance(i), "--state-db", state_db, "--state-db-password-file", password])

    def url(i):
        return f"http://{instance(i)}/api/board"

    def settled():
        for i in boards:
            processes.alive(runners[i])
            fans = get_json(url(i), timeout=2)["fans"]
            if not all(f["health"] == 1 and f["polls"] > 2 and abs(f["speed"] - f["target"]) < 5 for f in fans):
                return False
        up = prometheus.query('up{job="sb820"} == 1')
        return len(up) == args.boards and not prometheus.query("ALERTS")
    wait_for("every board settled, scraped and quiet", settled, 60)
    with open(os.path.join(args.deploy, "sb820-alerts.yml")) as f:
        missing = missing_metrics(f.read(), f"http://{instance(1)}/")
    check(not missing, f"the boards do not serve what the rules read: {missing}")
    keys = {i: redis.keys(REDIS_PORTS["master"], i) for i in boards}
    for i in boards:
        check(f"SB820_BOARD_STATE|{i}" in keys[i] and len(keys[i]) > 10, f"board {i}'s keys: {sorted(keys[i])}")
    before = {i: get_json(url(i)) for i in cut}

    # 2. The cut.
    cut_at = time.time()
    for i in cut:
        rules = (f"table inet {CUT_TABLE} {{\n"
                 "  chain input { type filter hook input priority 0; policy accept; iifname \"eth0\" drop; }\n"
                 "  chain output { type filter hook output priority 0; policy accept; oifname \"eth0\" drop; }\n}\n")
        r = subprocess.run([args.ip, "netns", "exec", network.boards[i - 1], args.nft, "-f", "-"], input=rules,
                           capture_output=True, text=True, timeout=30)
        check(r.returncode == 0, f"nft in board {i}'s namespace: {r.stderr}")

    def firing(i):
        return [a for a in prometheus.alerts() if a["labels"].get("instance") == instance(i) and a["state"] == "firing"]
    wait_for("the cut boards' alerts to fire", lambda: all(
        [a["labels"]["alertname"] for a in firing(i)] == ["Sb820BoardNotScraped"] for i in cut), 60)
    fired = time.time() - cut_at
    wait_for("the cut boards to notice their state database gone", lambda: all(
        LINK_LOST.search(processes.log(runners[i])) for i in cut), 30)
    for i in cut:
        during = inside(network.boards[i - 1], lambda: get_json(url(i)))
        for old, new in zip(before[i]["fans"], during["fans"]):
            check(new["polls"] >= old["polls"] + 3 and new["health"] == 1 and abs(new["speed"] - new["target"]) < 5,
                  f"board {i}'s fan {new['id']} while cut off: {old} then {new}")
        # What the server does to a board it no longer hears from: its state expires.
        redis(REDIS_PORTS["master"], "del", *[k for k in keys[i] if "_STATE|" in k])
        redis(REDIS_PORTS["master"], "hset", f"SB820_FAN_CONFIG|{i}|1", "speed", "70")
    time.sleep(max(0.0, cut_at + args.hold - time.time()))

    # 3. The healing.
    healed_at = time.time()
    for i in cut:
        run(args.ip, "netns", "exec", network.boards[i - 1], args.nft, "delete", "table", "inet", CUT_TABLE)
    scraped = wait_for("the cut boards scraped again", lambda: all(
        prometheus.query(f'up{{instance="{instance(i)}"}} == 1') for i in cut) and time.time(), 60) - healed_at

    whole = max(written_since(redis, REDIS_PORTS["master"], healed_at, {i: keys[i] for i in cut},
                              "every key of the cut boards back").values()) - healed_at
    wait_for("the request made meanwhile taken", lambda: all(
        get_json(url(i))["fans"][0]["request"] == 70 for i in cut), 30)
    wait_for("the cut boards' alerts resolved", lambda: not any(firing(i) for i in cut), 30)
    resolved = time.time() - healed_at
    for i in cut:
        check("restored" in processes.log(runners[i]), f"board {i} did not say its link was restored")

    # Nothing else noticed: no alert of the other boards at any time since the cut.
    others = "|".join(re.escape(instance(i)) for i in cut)

    def alerts_since_cut(selector):
        series = prometheus.query_range(f"ALERTS{{{selector}}}", cut_at, time.time())
        return [(s["metric"], [round(float(t) - cut_at, 1) for t, _ in s["values"]][:3]) for s in series]
    noticed = alerts_since_cut(f"instance!~`{others}`")
    check(not noticed, f"alerts of the boards not cut off (seconds after the cut): {noticed}")
    for i in kept:
        check(not LINK_LOST.search(processes.log(runners[i])), f"board {i} lost its state database")
    own = alerts_since_cut(f'instance=~`{others}`,alertstate="firing"')
    check({metric["alertname"] for metric, _ in own} <= {"Sb820BoardNotScraped", "Sb820RedisLinkLost"},
          f"the cut boards' alerts: {own}")

    # 4. The failover.
    had = {i: redis.keys(REDIS_PORTS["master"], i) for i in boards}
    master = next(p for p in processes.running if p.name == "redis-master")
    killed_at = time.time()
    processes.stop(master, signal.SIGKILL)
    new = REDIS_PORTS["replica"]
    written = written_since(redis, new, killed_at, had, "every board writing to the new master")
    failover = {group: max(written[i] for i in members) - killed_at
                for group, members in (("kept", kept), ("cut", cut))}
    check(redis(SENTINEL_PORTS[0], "sentinel", "get-master-addr-by-name", MASTER_NAME) == [HUB, str(new)],
          "Sentinel names another master")

    print(f"fleet of {args.boards} boards, {args.cut} cut off for {healed_at - cut_at:.1f} s: "
          f"their alerts fired {fired:.1f} s after the cut; after healing they were scraped again in "
          f"{scraped:.1f} s, had every key back in {whole:.1f} s, and their alerts resolved in {resolved:.1f} s")
    print(f"master killed: the boards never cut off wrote to the new master {failover['kept']:.1f} s later, "
          f"those healed {killed_at - healed_at:.0f} s before {failover['cut']:.1f} s later "
          f"(Sentinel's down-after-milliseconds 1000)")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--runner", "--board", "--deploy", "--prometheus", "--redis-server", "--redis-sentinel",
                   "--redis-cli", "--ip", "--nft", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--boards", type=int, default=6)
    parser.add_argument("--cut", type=int, default=2)
    parser.add_argument("--hold", type=float, default=0,
                        help="keep the cut boards cut off at least this long (s); by default until they noticed")
    args = parser.parse_args()
    try:
        for program, package in ((args.ip, "iproute2"), (args.nft, "nftables"), (args.prometheus, "prometheus"),
                                 (args.redis_server, "redis-server"), (args.redis_sentinel, "redis-sentinel"),
                                 (args.redis_cli, "redis-tools")):
            need(program, package)
        check(0 < args.cut < args.boards <= 200, "--cut must be fewer than --boards, at most 200")
        check(0 <= args.hold <= 600, "--hold must be 0 to 600 s")
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    network = Network(args.ip, args.boards)
    probe = subprocess.run([args.ip, "netns", "add", f"{PREFIX}{os.getpid()}-probe"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"SKIPPED: cannot make network namespaces here (root with CAP_NET_ADMIN needed): "
              f"{probe.stderr.strip()}")
        return SKIP
    network.made.append(f"{PREFIX}{os.getpid()}-probe")

    processes = Processes(args.out)
    # A stop signal (ctest's time-out, Ctrl-C) ends the test through its finally.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        network.sweep()
        network.make()
        enter(network.hub)  # Prometheus, Redis and the test's own clients live on the hub
        fleet(args, processes, network)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        processes.stop_all()
        network.delete()
    print("fleet: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
