#!/usr/bin/env python3
"""Writes the README's sample summary from a run of the built-in demo board.

    python3 scripts/readme-summary.py            # rewrite the block in README.md
    python3 scripts/readme-summary.py --check    # exit 1 when the block is stale

The block stands between two marker comments in README.md. The run is the
README's own command (sb820-sim without arguments, in a temporary folder, so
that its plot lands there); the check ignores the wall time the first line
reports, the one figure that differs from run to run. Run it again whenever
the demo's output changes (the fan law, the summary's columns): the test
readme_demo_summary fails until the README shows what the demo prints.
"""
import argparse
import difflib
import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BEGIN = "<!-- demo summary: written by scripts/readme-summary.py, not by hand -->"
END = "<!-- end of demo summary -->"
WALL_TIME = re.compile(r"simulated in [0-9.]+ s of wall time")


def demo_summary(sim: pathlib.Path) -> str:
    env = {k: v for k, v in os.environ.items() if k != "KIVTRACE"}
    with tempfile.TemporaryDirectory(prefix="sb820-readme-") as folder:
        run = subprocess.run([str(sim)], cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"readme-summary: {sim} ended with status {run.returncode}:\n{run.stderr}")
    return run.stdout


def block(summary: str) -> str:
    return f"{BEGIN}\n```\n{summary.rstrip()}\n```\n{END}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only check; exit 1 when the README differs")
    parser.add_argument("--sim", type=pathlib.Path, default=ROOT / "build" / "sb820-sim",
                        help="the simulator to run (default: build/sb820-sim)")
    parser.add_argument("--readme", type=pathlib.Path, default=ROOT / "README.md")
    args = parser.parse_args()

    text = args.readme.read_text(encoding="utf-8")
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit(f"readme-summary: {args.readme} has no block between {BEGIN!r} and {END!r}")
    stored = text[start:end + len(END)]
    fresh = block(demo_summary(args.sim))

    if args.check:
        if WALL_TIME.sub("", stored) == WALL_TIME.sub("", fresh):
            return 0
        diff = difflib.unified_diff(stored.splitlines(), fresh.splitlines(), "README.md", "the demo now",
                                    lineterm="")
        print(f"readme-summary: the sample summary in {args.readme.name} is not what the demo prints now:",
              *diff, "Write it anew with: python3 scripts/readme-summary.py", sep="\n", file=sys.stderr)
        return 1
    args.readme.write_text(text[:start] + fresh + text[end + len(END):], encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
