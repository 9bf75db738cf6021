#!/usr/bin/env python3
"""Reads one callgrind output file (written with --compress-strings=no and
--compress-pos=no) and prints, as one line of key=value pairs:

  instructions  the collected instructions, less what the excluded functions
                (and everything they call) cost inside the collected part
  calls         how often the function named with --calls was entered
  allocations   calls of malloc, calloc, realloc and aligned allocation whose
                caller chain (recorded with --separate-callersN=<allocator>)
                holds no excluded function

A function is excluded when its name starts with one of the --exclude
prefixes; a call from one excluded function into another is not subtracted
twice. The excluded functions must be ones that never call back into the
collected function (a chip model, an observer), or their subtracted cost
would take the collected function's own with it.
"""
import argparse
import re
import sys

ALLOCATORS = ("malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "memalign")


def base_name(context):
    """A context name "callee'caller'caller..." without its callers."""
    return context.split("'", 1)[0]


def callers(context, outermost):
    """The callers of a context, innermost first, up to (not past) outermost."""
    chain = context.split("'")[1:]
    return chain[: chain.index(outermost)] if outermost in chain else chain


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file")
    parser.add_argument("--calls", required=True, help="the function whose entries are counted")
    parser.add_argument("--exclude", action="append", default=[], help="name prefix of excluded functions")
    args = parser.parse_args()

    def excluded(name):
        return any(name.startswith(p) for p in args.exclude)

    summary = None
    fn = ""
    cfn = None
    pending_calls = None  # the count of the call whose cost line comes next
    subtract = 0
    calls = 0
    allocations = 0
    recursion = re.compile(r"'\d+$")
    with open(args.file, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("summary:"):
                summary = int(line.split()[1])
            elif line.startswith("fn="):
                fn = line[3:]
                cfn = None
            elif line.startswith("cfn="):
                cfn = line[4:]
            elif line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
            elif pending_calls is not None and line and (line[0].isdigit() or line[0] in "+-*"):
                cost = int(line.split()[1]) if len(line.split()) > 1 else 0
                callee = recursion.sub("", base_name(cfn or ""))
                caller = base_name(fn)
                if callee == args.calls:
                    calls += pending_calls
                if excluded(callee) and not excluded(caller):
                    subtract += cost
                if callee in ALLOCATORS and not any(excluded(c) for c in callers(cfn, args.calls)):
                    if not any(base_name(fn).startswith(a) for a in ALLOCATORS):
                        allocations += pending_calls
                pending_calls = None
    if summary is None:
        sys.exit(f"callgrind_cost: {args.file}: no summary line (not a callgrind output file?)")
    print(f"instructions={summary - subtract} calls={calls} allocations={allocations} excluded={subtract}")


if __name__ == "__main__":
    main()
