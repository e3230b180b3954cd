#!/usr/bin/python3
"""Prints the maker's service hosts that a build was made with, one "QX_HOST_NAME scheme host port" line
each (a host that several services share, once): the QX_HOST_* values of its CMake cache where set, else
the defaults in net/ServiceAddresses.cpp."""

import argparse
import re
import sys
import urllib.parse


def defaults(source):
    """QX_HOST_NAME -> address, from the #define lines of the source."""
    return dict(re.findall(r'#define\s+(QX_HOST_[A-Z_]+)\s+L"([^"]+)"', source))


def cache_values(cache):
    """QX_HOST_NAME -> address, for the cache entries that are set."""
    found = {}
    for line in cache.splitlines():
        match = re.match(r"(QX_HOST_[A-Z_]+):[A-Z]+=(.*)$", line)
        if match and match.group(2).strip():
            found[match.group(1)] = match.group(2).strip()
    return found


def hosts(source, cache):
    """(setting, scheme, host, port) of every service, in the order of the source, each host once."""
    addresses = defaults(source)
    addresses.update({k: v for k, v in cache_values(cache).items() if k in addresses})
    seen, rows = set(), []
    for setting, address in addresses.items():
        parts = urllib.parse.urlsplit(address)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise ValueError(f"not a service address: {address}")
        row = (parts.scheme, parts.hostname.lower(), parts.port or (443 if parts.scheme == "https" else 80))
        if row not in seen:
            seen.add(row)
            rows.append((setting,) + row)
    return rows


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--source", required=True, help="net/ServiceAddresses.cpp")
    p.add_argument("--cache", required=True, help="the build's CMakeCache.txt")
    args = p.parse_args(argv)
    with open(args.source, encoding="utf-8") as f:
        source = f.read()
    with open(args.cache, encoding="utf-8", errors="replace") as f:
        cache = f.read()
    try:
        rows = hosts(source, cache)
    except ValueError as e:
        print(f"release_hosts: {e}", file=sys.stderr)
        return 1
    for setting, scheme, host, port in rows:
        print(setting, scheme, host, port)
    return 0


if __name__ == "__main__":
    sys.exit(main())
