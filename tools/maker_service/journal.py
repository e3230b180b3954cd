"""Appends one JSON line per received request to the journal file, safely from many threads."""

import base64
import json
import threading
import time


def body_fields(body, limit):
    """Body as UTF-8 text when it decodes, else base64; cut to `limit` bytes so huge uploads stay readable."""
    shown = body if limit is None or len(body) <= limit else body[:limit]
    try:
        text, encoding = shown.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        text, encoding = base64.b64encode(shown).decode("ascii"), "base64"
    return {"body": text, "body_encoding": encoding, "body_size": len(body),
            "body_truncated": len(shown) != len(body)}


class Journal:
    def __init__(self, path, body_limit=1 << 20):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._seq = 0
        self._body_limit = body_limit

    def record(self, *, scheme, client_port, method, target, version, headers, body):
        """Writes the line and returns its sequence number (1 for the first request of the run)."""
        with self._lock:
            self._seq += 1
            if self._file is None:
                return self._seq
            entry = {"seq": self._seq, "time": round(time.time(), 6), "scheme": scheme,
                     "client_port": client_port, "method": method, "path": target,
                     "version": version, "headers": [[n, v] for n, v in headers]}
            entry.update(body_fields(body, self._body_limit))
            self._file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self._file.flush()
            return self._seq

    def close(self):
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None
