#!/usr/bin/python3
"""Reads what one whole job of the release executable left in the stand-in service's journal and the
stand-in programs' journal, and prints it as shell assignments for scripts/shipcheck-job.sh."""

import argparse
import json
import shlex
import sys

INSTALLER_PATH = "/download/tolmira9/qxinst_9.2.3.2.exe"


def read_lines(path, skip=0):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()[skip:]
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in lines if line.strip()]


def service_facts(entries, expected):
    """expected: host -> scheme of the release build. Returns (seen, wrong, installer requests), where
    seen is "host(scheme)" per host and wrong names each request under another name or scheme."""
    seen, wrong, installer = {}, [], 0
    for e in entries:
        host = next((v for n, v in e.get("headers", []) if n.lower() == "host"), "")
        host = host.rsplit(":", 1)[0].lower() if host.count(":") == 1 else host.lower()
        seen.setdefault(host, set()).add(e.get("scheme", "?"))
        if expected.get(host) != e.get("scheme"):
            wrong.append(f"{e.get('scheme')}://{host or '?'}{e.get('path', '')}")
        if e.get("method") in ("GET", "HEAD") and e.get("path", "").split("?")[0] == INSTALLER_PATH:
            installer += 1
    shown = " ".join(f"{h}({'+'.join(sorted(s))})" for h, s in sorted(seen.items()))
    return shown, wrong, installer


def standin_facts(records):
    """(installer runs, the installer's command line, emulator starts) from the stand-ins' journal."""
    installers = [r for r in records if str(r.get("program", "")).lower().startswith("qxinst")
                  and r.get("event") == "start"]
    emulators = [r for r in records if r.get("program") == "ruvarevo.exe" and r.get("event") == "start"]
    cmdline = installers[0].get("cmdline", "") if installers else ""
    return len(installers), cmdline, len(emulators)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--service", required=True, help="the service's journal")
    p.add_argument("--service-from", type=int, default=0, help="journal lines of earlier runs")
    p.add_argument("--standins", required=True, help="the stand-in programs' journal")
    p.add_argument("--host", action="append", default=[], help="SCHEME:HOST of the release build")
    args = p.parse_args(argv)
    expected = dict(reversed(h.split(":", 1)) for h in args.host)
    shown, wrong, installer = service_facts(read_lines(args.service, args.service_from), expected)
    runs, cmdline, emulators = standin_facts(read_lines(args.standins))
    for name, value in (("seen_hosts", shown), ("wrong_requests", " ".join(wrong[:5])),
                        ("wrong_count", len(wrong)), ("installer_requests", installer),
                        ("installer_runs", runs), ("installer_cmdline", cmdline), ("emulator_starts", emulators)):
        print(f"{name}={shlex.quote(str(value))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
