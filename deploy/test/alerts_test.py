#!/usr/bin/python3
"""A fan failure on a simulated board reaches a webhook through Debian's
Prometheus and Alertmanager, and its resolution follows when the fan turns
again.

    alerts_test.py --sim SB820_SIM --deploy DEPLOY_DIR --prometheus PROGRAM
                   --alertmanager PROGRAM --amtool PROGRAM --out DIR

sb820-sim runs a board on the wall clock whose fan 2 stalls at 6 s and is
freed at 30 s; Prometheus scrapes it every second with the shipped rules
(their `for:` durations divided by 5, the expressions as shipped) and sends
to an Alertmanager configured from the shipped example, whose webhook is a
receiver of the test's own. It must deliver Sb820FanFailed for that fan,
with the board's instance, cell and the fan's name, while the fan stands,
then the same alert resolved, and nothing else. First, the board must serve
every metric the rules read (but the Redis link's: it has none). Everything
listens on loopback and is stopped by its process id.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

from servers import (Alertmanager, Failure, Processes, Prometheus, Webhook, check, get_json, missing_metrics, need,
                     scaled_rules, wait_for)

STALL, FREED = 6, 30
BOARD = {
    "cell": 3,
    "fans": [{"id": 1, "group": 1, "label": "front"}, {"id": 2, "group": 2, "label": "rear"}],
    "sensors": [{"input": 0, "label": "inlet"}],
    "events": [{"at": STALL, "fault": {"fan": 2, "kind": "stall"}},
               {"at": FREED, "fault": {"fan": 2, "kind": "none"}}],
}


def substitute(text, pattern, replacement):
    """text with the one line matching pattern replaced; the example must keep its shape."""
    text, count = re.subn(pattern, replacement, text, flags=re.M)
    check(count == 1, f"the Alertmanager example has {count} lines matching {pattern!r}, not one")
    return text


def main():
    parser = argparse.ArgumentParser()
    for option in ("--sim", "--deploy", "--prometheus", "--alertmanager", "--amtool", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    processes = Processes(args.out)
    webhook = None
    try:
        need(args.prometheus, "prometheus")
        need(args.alertmanager, "prometheus-alertmanager")
        need(args.amtool, "prometheus-alertmanager")
        webhook = Webhook()
        with open(os.path.join(args.deploy, "alertmanager.yml")) as f:
            config = f.read()
        config = substitute(config, r"^(\s+- url: ).*$", rf"\g<1>{webhook.url}")
        config = substitute(config, r"^(\s+group_wait: ).*$", r"\g<1>1s")
        config = substitute(config, r"^(\s+group_interval: ).*$", r"\g<1>1s")
        alertmanager = Alertmanager(processes, args.alertmanager, config)

        scenario = os.path.join(args.out, "stall.json")
        with open(scenario, "w") as f:
            json.dump(BOARD, f)
        sim = processes.start("sim", [args.sim, "--realtime", "--quiet", "--until", "120", "--serve", "0", scenario])
        url = wait_for("sb820-sim to serve", lambda: processes.alive(sim) and re.search(
            r"serving (http://127\.0\.0\.1:\d+/)", processes.log(sim)), 20).group(1)
        target = url[len("http://"):-1]

        with open(os.path.join(args.deploy, "sb820-alerts.yml")) as f:
            rules = scaled_rules(f.read(), 5)
        missing = [m for m in missing_metrics(rules, url) if not m.startswith("sb820_redis_")]
        check(not missing, f"the board does not serve what the rules read: {missing}")
        with open(os.path.join(args.out, "rules.yml"), "w") as f:
            f.write(rules)
        Prometheus(processes, args.prometheus, f"""\
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: ['{args.out}/rules.yml']
alerting:
  alertmanagers:
    - static_configs: [{{targets: ['{alertmanager.address}']}}]
scrape_configs:
  - job_name: sb820
    static_configs: [{{targets: ['{target}']}}]
""")

        def notified(status):
            return [(n, a) for n in webhook.received() for a in n["alerts"] if a["status"] == status]
        firing = wait_for("the fan failure at the webhook", lambda: processes.alive(sim) and notified("firing"), 60)
        board_time = get_json(url + "api/board")["t"]
        check(board_time < FREED, f"the alert came at board time {board_time:.1f} s, after the fan was freed at "
              f"{FREED} s: this machine is too slow for the test's timeline")
        notification, alert = firing[0]
        check(notification["receiver"] == "sb820-webhook" and notification["status"] == "firing",
              f"notification {notification}")
        check(alert["labels"] == {"alertname": "Sb820FanFailed", "severity": "critical", "job": "sb820",
                                  "instance": target, "cell": "3", "chip": "sb820", "sensor": "fan2"},
              f"labels {alert['labels']}")
        check(alert["annotations"]["summary"] == f"Fan fan2 (rear) failed on cell 3 of {target}",
              f"summary {alert['annotations']}")

        # The same alert in Alertmanager, as amtool shows it.
        shown = subprocess.run([args.amtool, "--alertmanager.url=" + alertmanager.url, "alert", "query",
                                "-o", "json", "alertname=Sb820FanFailed"],
                               capture_output=True, text=True, timeout=30)
        check(shown.returncode == 0, f"amtool alert query: {shown.returncode} {shown.stderr}")
        check([a["labels"]["sensor"] for a in json.loads(shown.stdout)] == ["fan2"], f"amtool shows {shown.stdout}")

        resolved = wait_for("the resolution at the webhook", lambda: processes.alive(sim) and notified("resolved"), 60)
        check(resolved[0][1]["labels"] == alert["labels"] and resolved[0][1]["startsAt"] == alert["startsAt"],
              f"resolved {resolved[0][1]} is not the alert that fired {alert}")
        board = get_json(url + "api/board")
        check(board["t"] >= FREED and all(f["health"] == 1 for f in board["fans"]), f"fans {board['fans']}")
        time.sleep(2)  # anything else would be on its way by now
        others = [(a["labels"]["alertname"], a["labels"].get("sensor"), a["status"])
                  for n in webhook.received() for a in n["alerts"] if a["labels"] != alert["labels"]]
        check(not others, f"other alerts delivered: {others}")
        print(f"fan failure delivered at board time {board_time:.1f} s (stalled at {STALL} s), "
              f"resolved after the fan was freed at {FREED} s")
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        processes.stop_all()
        if webhook:
            webhook.close()
    print("alerts: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
