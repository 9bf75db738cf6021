#!/usr/bin/python3
"""sb820-fleet-targets: a board list becomes a targets file that Debian's
Prometheus discovers as written (promtool check service-discovery on the
shipped fleet configuration), written whole into place; each mistake names
its line and column and writes nothing.

    targets_test.py --targets PROGRAM --config prometheus-fleet.yml --promtool PROMTOOL --out DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

from servers import Failure, check, need

BOARDS = """\
# the lab's boards
board-01.lab:8820   rack=r1 site=lab
board-02.lab        rack=r1 instance=board-02   # the default port
[fd00::17]:8821     rack=r2
"""

# (board list, line:column and what the message says)
MISTAKES = [
    ("board-01.lab:8820\nboard-01.lab:8820 rack=r2\n", "2:1: board-01.lab:8820 is listed already, on line 1"),
    ("board-01.lab\n  board-01.lab:8820\n", "2:3: board-01.lab:8820 is listed already"),
    ("h:8820 cell=3\n", "1:8: the label 'cell' is the board's own"),
    ("h:8820 job=fans\n", "1:8: the label 'job' is the board's own: the alert rules look for job \"sb820\""),
    ("h:8820 rack\n", "1:8: 'rack': a label is NAME=VALUE"),
    ("h:8820 rack=\n", "1:13: the label 'rack' has no value"),
    ("h:8820 9rack=1\n", "1:8: '9rack' is not a label name"),
    ("h:8820 __address__=x\n", "1:8: '__address__' is not a label name"),
    ("h:8820 r=1 r=2\n", "1:12: the label 'r' is given twice"),
    ("h:99999\n", "1:2: ':99999': the port must be :1 to :65535"),
    ("\n\n   bad_host:8820\n", "3:4: 'bad_host' is not a host name"),
    ("[fd00::1:8820\n", "1:1: '[fd00::1:8820': an IPv6 address in brackets lacks its ']'"),
    ("[fd00::1]8820\n", "1:10: '8820': the port must be :1 to :65535"),
]


def run(program, args, stdin=""):
    return subprocess.run([sys.executable, program] + args, input=stdin, capture_output=True, text=True,
                          timeout=30)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--targets", "--config", "--promtool", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        need(args.promtool, "prometheus")
        os.makedirs(args.out, exist_ok=True)
        # The shipped fleet configuration, its rules and an empty targets folder.
        shutil.copy(args.config, args.out)
        shutil.copy(os.path.join(os.path.dirname(args.config), "sb820-alerts.yml"), args.out)
        folder = os.path.join(args.out, "sb820-targets")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        boards = os.path.join(args.out, "boards.txt")
        with open(boards, "w") as f:
            f.write(BOARDS)
        targets = os.path.join(folder, "lab.json")

        r = run(args.targets, ["--output", targets, boards])
        check(r.returncode == 0 and not r.stdout and not r.stderr, f"a good list: {r.returncode} {r.stderr}")
        check(sorted(os.listdir(folder)) == ["lab.json"], f"left beside it: {os.listdir(folder)}")
        check(os.stat(targets).st_mode & 0o777 == 0o644, "the targets file is not readable by Prometheus's user")
        with open(targets) as f:
            written = json.load(f)
        check(written == [{"targets": ["board-01.lab:8820"], "labels": {"rack": "r1", "site": "lab"}},
                          {"targets": ["board-02.lab:8820"], "labels": {"rack": "r1", "instance": "board-02"}},
                          {"targets": ["[fd00::17]:8821"], "labels": {"rack": "r2"}}], f"written {written}")
        r = run(args.targets, ["--port", "9000", "-"], "board-09\n")
        check(r.returncode == 0 and json.loads(r.stdout) == [{"targets": ["board-09:9000"], "labels": {}}],
              f"from standard input: {r.returncode} {r.stdout} {r.stderr}")

        # Prometheus's own discovery reads the file into these targets.
        sd = subprocess.run([args.promtool, "check", "service-discovery", "--timeout=1s",
                             os.path.join(args.out, "prometheus-fleet.yml"), "sb820"],
                            capture_output=True, text=True, timeout=60)
        check(sd.returncode == 0, f"promtool check service-discovery: {sd.returncode} {sd.stderr}")
        found = {t["labels"]["instance"]: t["labels"] for t in json.loads(sd.stdout)}
        check(sorted(found) == ["[fd00::17]:8821", "board-01.lab:8820", "board-02"], f"discovered {found}")
        check(found["board-02"]["__address__"] == "board-02.lab:8820" and found["board-02"]["job"] == "sb820"
              and found["board-01.lab:8820"]["site"] == "lab", f"discovered labels {found}")

        # A mistake: the line and column, exit 2, and the file as it was.
        with open(targets) as f:
            before = f.read()
        for text, says in MISTAKES:
            with open(boards, "w") as f:
                f.write(text)
            r = run(args.targets, ["--output", targets, boards])
            check(r.returncode == 2 and f"sb820-fleet-targets: {boards}:{says}" in r.stderr,
                  f"{text!r}: {r.returncode} {r.stderr!r}")
            with open(targets) as f:
                check(f.read() == before, f"{text!r} changed the targets file")
        check(sorted(os.listdir(folder)) == ["lab.json"], f"left beside it: {os.listdir(folder)}")
        r = run(args.targets, [os.path.join(args.out, "no-such-list")])
        check(r.returncode == 2 and "cannot read" in r.stderr, f"a missing list: {r.returncode} {r.stderr!r}")
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    print("targets: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
