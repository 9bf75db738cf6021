#!/usr/bin/env python3
"""Reads two heaptrack flame-graph files of peak memory (heaptrack_print
--flamegraph-cost-type peak --print-flamegraph FILE), one of a single board
and one of a rack of N boards, and prints what each part of the program
holds for a board at the peak: the rack's bytes less the single board's,
over N - 1.

A stack's bytes belong to the innermost of its frames that is the
project's own (allocation helpers and the standard library skipped); the
part is read off that frame's namespace.
"""
import argparse
import re
import sys

# (pattern on the frame, part), the first that matches.
PARTS = [
    (r"^(FanDriver::|Sb820::speedControllerFactory)", "fan law (platform/fandriver)"),
    (r"^Sb820::FanCtrl", "fan control (fan/)"),
    (r"^Sb820::TempCtrl", "temperature (temperature/)"),
    (r"^Sb820::LedCtrl", "LED control (led/)"),
    (r"^Sb820::", "agent (agent/)"),
    (r"^Sim::Model::", "chip model (sim/model/)"),
    (r"^Sim::Timeline", "timeline (sim/)"),
    (r"^Sim::StatusWatch", "status watch (sim/)"),
    (r"^Sim::", "board records, run (sim/)"),
    (r"^Kiv::Clock", "clock (platform/kiv/)"),
    (r"^Kiv::", "framework (platform/kiv/)"),
    (r"^Velko::", "state database (platform/velko/)"),
    (r"^(Hardware|Environment|Fru|Units)::", "records (platform/)"),
    (r"^AgentBase::", "agent runner (platform/agentbase/)"),
]
# Frames that only pass an allocation on.
HELPERS = re.compile(r"^(std::|void std::|__gnu_cxx::|operator new|Kiv::Ptr<|Kiv::make<|malloc|0x)")


def part_of(stack):
    for frame in reversed(stack.split(";")):
        name = frame.strip()
        if not name or HELPERS.match(name):
            continue
        for pattern, part in PARTS:
            if re.match(pattern, name):
                return part
    return "other (libraries, start-up)"


def parts(path):
    total = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            stack, _, cost = line.rstrip("\n").rpartition(" ")
            if not cost.isdigit():
                continue
            part = part_of(stack)
            total[part] = total.get(part, 0) + int(cost)
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("one", help="flame-graph file of a single board")
    parser.add_argument("rack", help="flame-graph file of a rack")
    parser.add_argument("boards", type=int, help="the rack's boards")
    args = parser.parse_args()
    if args.boards < 2:
        sys.exit("heap_by_part: a rack has at least 2 boards")
    one, rack = parts(args.one), parts(args.rack)
    per = {p: (rack.get(p, 0) - one.get(p, 0)) / (args.boards - 1) for p in set(one) | set(rack)}
    for part, size in sorted(per.items(), key=lambda kv: -kv[1]):
        if abs(size) >= 8:
            print(f"  {size / 1024:7.2f} KiB  {part}")
    print(f"  {sum(per.values()) / 1024:7.2f} KiB  in all, on the heap at its peak")


if __name__ == "__main__":
    main()
