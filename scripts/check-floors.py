#!/usr/bin/env python3
"""Checks that every #include of the tree points down or sideways, never up.

The tree is built in floors: the framework stand-in (platform/) at the bottom,
then common/, hal/, the three subsystems side by side, agent/ on top of the
plug-in; the scenario format, what a board publishes, the bridges, the
simulator, the tools and the agent runner above it. A file may include its
own floor and the floors below it; the subsystems may not include each
other. Prints every include that breaks the rule
(file:line: include, and which floors the file may use) and exits 1 if there
is one. Run from anywhere; reads the files git knows.
"""
import pathlib
import re
import subprocess
import sys

# The first component of an include path names the floor it belongs to.
PLATFORM = {"kiv", "velko", "agentbase", "fru", "hardware", "environment", "fandriver", "units", "testing"}
PLUGIN_SUBSYSTEMS = {"fan", "temperature", "led"}

# What each floor may include, besides its own files and the standard library.
BELOW = {
    "platform": set(),
    "common": {"platform"},
    "hal": {"platform", "common"},
    "fan": {"platform", "common", "hal"},
    "temperature": {"platform", "common", "hal"},
    "led": {"platform", "common", "hal"},
    "agent": {"platform", "common", "hal"} | PLUGIN_SUBSYSTEMS,
    # The scenario format and the simulated chip's register map (scenario/).
    "scenario": set(),
    # What a board publishes: its snapshot and the tables every view walks.
    "published": {"platform"},
    "bridge": {"platform", "scenario", "published"},
    # The simulator plays the chip, so it may see the register map and the
    # plug-in's encodings (as pure helpers), but never the plug-in's root.
    "sim": {"platform", "scenario", "published", "bridge", "common", "hal"} | PLUGIN_SUBSYSTEMS,
    "tools": {"platform", "scenario", "published", "bridge", "sim"},
    # The agent runner stands beside the tools: it loads the plug-in at run
    # time and includes none of it.
    "runner": {"platform", "scenario", "published", "bridge", "sim"},
    "fuzz": {"platform", "scenario", "published", "bridge", "sim", "common", "hal", "agent"} | PLUGIN_SUBSYSTEMS,
}


def floor_of_path(path: str) -> str | None:
    first = path.split("/", 1)[0]
    if first in PLATFORM or first == "platform":
        return "platform"
    if first in ("bridge", "redis", "http"):
        return "bridge"
    return first if first in BELOW else None


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=root, check=True, capture_output=True,
                           text=True).stdout.split()
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    breaks = []
    for name in files:
        floor = floor_of_path(name)
        if floor is None:
            continue
        for number, line in enumerate((root / name).read_text(encoding="utf-8").splitlines(), 1):
            match = include.match(line)
            if not match:
                continue
            target = floor_of_path(match.group(1))
            if target is None or target == floor or target in BELOW[floor]:
                continue
            allowed = ", ".join(sorted(BELOW[floor])) or "nothing else"
            breaks.append(f"{name}:{number}: includes \"{match.group(1)}\" ({target}); {floor}/ may use {allowed}")
    for line in breaks:
        print(line)
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main())
