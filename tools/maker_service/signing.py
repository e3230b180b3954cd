"""Checks the "timestamp" and "signature" headers that the installer puts on statistics batches."""

import hashlib
import json
import time


class CollectionSigner:
    """The signature is the last 8 lower-case hex digits of
    MD5(prefix + "timestamp=" + timestamp + decimal(event count * factor)),
    where the event count is the number of elements of the posted JSON array."""

    def __init__(self, prefix, factor, max_skew=None):
        if len(prefix) != 9 or not prefix.isascii():
            raise ValueError("the signing prefix must be 9 ASCII characters")
        self.prefix = prefix
        self.factor = int(factor)
        self.max_skew = max_skew

    def expected(self, timestamp, count):
        text = self.prefix + "timestamp=" + timestamp + str(count * self.factor)
        return hashlib.md5(text.encode("ascii")).hexdigest()[-8:]

    def check(self, headers, body):
        """Returns None when the batch is accepted, else the reason for refusing it."""
        timestamp = _first(headers, "timestamp")
        signature = _first(headers, "signature")
        if timestamp is None or signature is None:
            return "missing timestamp or signature header"
        if not timestamp.isascii() or not timestamp.isdigit():
            return "timestamp is not a decimal number"
        try:
            events = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return "body is not JSON"
        if not isinstance(events, list):
            return "body is not a JSON array"
        if self.max_skew is not None and abs(int(timestamp) / 1000.0 - time.time()) > self.max_skew:
            return "timestamp too far from the server's clock"
        if signature != self.expected(timestamp, len(events)):
            return "signature mismatch"
        return None


def _first(headers, name):
    for key, value in headers:
        if key.lower() == name:
            return value.strip()
    return None
