#!/usr/bin/python3
"""Prints what a test run cost: the ten slowest tests (from CTest's JUnit file), the bytes the stand-in
service sent on its control path, and the whole run's time, loudly when it passed its budget."""

import argparse
import json
import sys
import time
import urllib.request
import xml.etree.ElementTree as ElementTree


def slowest(junit, count):
    try:
        cases = ElementTree.parse(junit).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError):
        return []
    timed = [(float(case.get("time") or 0), case.get("name") or "?") for case in cases]
    return sorted(timed, reverse=True)[:count]


def control_stats(base):
    try:
        with urllib.request.urlopen(base + "/__control/stats", timeout=10) as answer:
            return json.load(answer)
    except (OSError, ValueError):
        return None


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--junit", help="CTest's --output-junit file")
    p.add_argument("--service", action="append", default=[],
                   help="a stand-in service's http base address (once for each machine of the run)")
    p.add_argument("--started", type=float, help="when the whole run began (seconds since the epoch)")
    p.add_argument("--budget-minutes", type=float, default=45)
    args = p.parse_args(argv)

    if args.junit:
        print("test: the ten slowest tests:")
        for seconds, name in slowest(args.junit, 10):
            print(f"  {seconds:8.1f} s  {name}")
    for base in args.service:
        stats = control_stats(base)
        if stats is None:
            print(f"test: the stand-in service at {base} did not say what its control path sent")
        else:
            print(f"test: the stand-in service at {base}: its control path sent {stats['control_bytes']} bytes "
                  f"in {stats['control_answers']} answers (largest {stats['control_largest']}); "
                  f"{stats['routes']} routes and {stats['faults']} faults are still set")
    if args.started:
        minutes = (time.time() - args.started) / 60
        print(f"test: the whole run took {minutes:.1f} minutes")
        if minutes > args.budget_minutes:
            print("test: " + "!" * 72, file=sys.stderr)
            print(f"test: THE RUN TOOK {minutes:.1f} MINUTES, MORE THAN {args.budget_minutes:.0f}: CI allows 90 "
                  "in all; look at the slowest tests above", file=sys.stderr)
            print("test: " + "!" * 72, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
