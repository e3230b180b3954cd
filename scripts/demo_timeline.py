"""Prints the demo's timeline from the product's log, the stand-in service's journal and the stand-ins' journal."""

import argparse
import datetime
import json
import re
import sys

# Log lines that open a transfer of the installer, and the stack each one uses.
STACK_PHASES = [("download by curl spare", "libcurl, spare address"), ("download by curl", "libcurl"),
                ("download by spare", "WinINet, spare address"), ("_threadDownloadPlayer by ie", "WinINet")]
LOG_LINE = re.compile(r"^\d\d-\d\d\t(\d\d):(\d\d):(\d\d)\.(\d{3})\t\w+\t([^\t]*)\t\(\d+\):(.*)$")


def log_entries(path):
    """(seconds of the day, function, text) of each log line; continuation lines are dropped."""
    entries = []
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = LOG_LINE.match(line.rstrip("\r\n"))
            if match:
                h, m, s, ms, function, text = match.groups()
                entries.append((int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000, function, text))
    return entries


def jsonl(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def seconds_of_day(epoch):
    t = datetime.datetime.fromtimestamp(epoch)
    return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6


def header(request, name):
    return next((v for n, v in request["headers"] if n.lower() == name), "")


def range_size(value):
    match = re.match(r"bytes=(\d+)-(\d+)$", value.strip())
    return int(match.group(2)) - int(match.group(1)) + 1 if match else None


def report_events(request):
    try:
        body = json.loads(request["body"])
    except ValueError:
        return []
    items = body if isinstance(body, list) else body.get("data", []) if isinstance(body, dict) else []
    return [item.get("eventKey", "?") for item in items if isinstance(item, dict)]


def stack_at(phases, when):
    current = "before any transfer"
    for start, stack in phases:
        if start <= when:
            current = stack
    return current


def timeline(log, service, standins):
    events = []  # (seconds of the day, text)
    phases = []
    progress = []
    for when, function, text in log:
        for marker, stack in STACK_PHASES:
            if text.startswith(marker):
                phases.append((when, stack))
                events.append((when, f"installer download by {stack} ({function})"))
                break
        else:
            if text.startswith("version:"):
                events.append((when, f"configuration read: {text}"))
            elif text.startswith("download finished, success = 1"):
                events.append((when, "installer downloaded and its signature accepted (signed by the maker)"))
            elif text.startswith(("download finished", "file sign ok", "sign verify failed", "signer not",
                                  "install player param", "install sucess", "install error",
                                  "player install error", "get file size error", "apkPath",
                                  "console tool exit", "installer has downloaded")):
                events.append((when, text))
            elif text.startswith("install progress: "):
                if not progress:
                    events.append((when, "install messages: progress ..."))
                progress.append(text.split(": ", 1)[1])
            elif function == "utility::process::shell" and "ruvarevo" in text:
                events.append((when, f"emulator started: {text}"))

    per_stack = {}
    for request in service:
        when = seconds_of_day(request["time"])
        path = request["path"]
        if path.split("?")[0].endswith(".exe") and "/download/" in path:
            size = range_size(header(request, "range")) if request["method"] == "GET" else 0
            stack = stack_at(phases, when)
            if request["method"] == "GET":
                per_stack.setdefault(stack, [0, 0])
                per_stack[stack][0] += 1
                per_stack[stack][1] += size or 0
            shown = header(request, "range") or "(whole file)" if request["method"] == "GET" else ""
            events.append((when, f"service: {request['method']} {path} {shown} [{stack}]"))
        elif path.startswith("/collection/"):
            events.append((when, "service: report " + ", ".join(report_events(request))))
        elif path.startswith("/qx/tolmiraex"):
            events.append((when, f"service: configuration fetched over {request['scheme']}"))
        else:
            events.append((when, f"service: {request['method']} {path}"))

    lines = [f"{format_time(when)}  {text}" for when, text in sorted(events, key=lambda e: e[0])]
    if progress:
        lines.append(f"install progress messages: {' '.join(progress)}")
    for stack, (count, size) in per_stack.items():
        lines.append(f"installer bytes asked of the service by {stack}: {size} in {count} request(s)")
    for record in standins:
        if record.get("event") == "start":
            extra = ""
            if "elevated" in record:
                extra = f" (user {record.get('user')}, elevated {record.get('elevated')})"
            lines.append(f"started {record['program']} with {json.dumps(record.get('args', []))}{extra}")
        elif record.get("event") == "installapk":
            lines.append(f"{record['program']} installapk {record.get('filename')}: file there "
                         f"{record.get('exists')}, exit {record.get('exit')}")
        elif record.get("event") == "install":
            lines.append(f"{record['program']} installed into {record.get('folder')} (failure {record.get('failure')})")
    return lines


def format_time(seconds):
    whole = int(seconds)
    return f"{whole // 3600:02d}:{whole // 60 % 60:02d}:{whole % 60:02d}.{int((seconds - whole) * 1000):03d}"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--log", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--standins", required=True)
    args = parser.parse_args(argv)
    try:
        log = log_entries(args.log)
    except FileNotFoundError:
        log = []
    for line in timeline(log, jsonl(args.service), jsonl(args.standins)):
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
