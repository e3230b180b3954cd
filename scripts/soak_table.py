"""Prints the soak's table and figures from the "SOAK|table|cells..." lines of the test output."""
import sys
from collections import OrderedDict


def main(path):
    tables = OrderedDict()
    failed = []
    for raw in open(path, encoding="utf-8", errors="replace"):
        line = raw.rstrip("\r\n")
        if line.startswith("SOAK|"):
            _, table, *cells = line.split("|")
            tables.setdefault(table, []).append(cells)
        elif line.startswith("[  FAILED  ]"):
            failed.append(line)
    for table, rows in tables.items():
        print(f"\n{table}")
        widths = [max(len(r[i]) if i < len(r) else 0 for r in rows) for i in range(max(map(len, rows)))]
        for row in rows:
            print("  " + "  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)))
    print()
    faults = tables.get("fault matrix", [])
    print(f"S1 fault_cells={len(faults)} verified_installer={sum(r[1] == 'verified installer' for r in faults)} "
          f"failure_reported={sum(r[1] == 'failure reported' for r in faults)}")
    kills = tables.get("kill and resume", [])
    again = [float(r[5].split()[2]) for r in kills if len(r) > 5]
    # What the killed runs left running, and how many of a stale installer's messages the restarts ignored.
    left = {name: sum(int(r[i].split()[-1]) for r in kills if len(r) > i)
            for i, name in ((6, "emulators_left"), (7, "installers_left"), (8, "installer_messages_ignored"))}
    print(f"S2 kill_rounds={len(kills)} refetched_mib_max={max(again, default=0):.1f} "
          f"refetched_mib_total={sum(again):.1f} " + " ".join(f"{k}={v}" for k, v in left.items()))
    hostile = tables.get("hostile inputs", [])
    print(f"S3 hostile_inputs={sum(int(r[1].split()[0]) for r in hostile)} "
          f"faults={sum(int(r[2].split()[0]) for r in hostile)}")
    runs = tables.get("hostile product runs", [])
    print(f"S4 hostile_runs={len(runs)} files_changed_elsewhere={sum(int(r[2].split()[-1]) for r in runs)}")
    for line in failed:
        print(line)
    return 1 if failed or not faults or not kills or not hostile or not runs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
