"""Holds the scenario's canned answers (routes) and fault switches, shared by all request threads."""

import base64
import binascii
import json
import os
import threading

ROUTE_FIELDS = {"body", "body_base64", "file", "status", "content_type", "headers", "template"}
FAULT_FIELDS = {"ignore_range": bool, "drop_after": int, "no_content_length": bool,
                "content_length": int, "stall": (int, float), "status": int, "rate": int,
                "count": int, "if_header": list, "only_ranged": bool, "only_segments": bool, "range_total": int, "etag": str,
                "refuse_head": bool}


def lookup_keys(method, target):
    """Keys tried for a request, most specific first; "*" is the catch-all."""
    path = target.split("?", 1)[0]
    keys = [f"{method} {target}", target]
    if path != target:
        keys += [f"{method} {path}", path]
    return keys + [f"{method} *", "*"]


def _check_status(value, where):
    if not isinstance(value, int) or isinstance(value, bool) or not 100 <= value <= 599:
        raise ValueError(f"{where}: status must be an integer from 100 to 599")


def validate_route(key, route, base_dir):
    if not isinstance(route, dict):
        raise ValueError(f"route {key}: must be an object")
    unknown = set(route) - ROUTE_FIELDS
    if unknown:
        raise ValueError(f"route {key}: unknown fields {sorted(unknown)}")
    if len({"body", "body_base64", "file"} & set(route)) > 1:
        raise ValueError(f"route {key}: give only one of body, body_base64, file")
    route = dict(route)
    if "status" in route:
        _check_status(route["status"], f"route {key}")
    if "file" in route:
        route["file"] = os.path.join(base_dir, route["file"])
    headers = route.get("headers", [])
    if isinstance(headers, dict):
        headers = list(headers.items())
    if not all(isinstance(h, (list, tuple)) and len(h) == 2 and all(isinstance(x, str) for x in h)
               for h in headers):
        raise ValueError(f"route {key}: headers must be [name, value] pairs or an object")
    route["headers"] = [tuple(h) for h in headers]
    _prepare_payload(route)
    return route


def _prepare_payload(route):
    """Decodes or serialises a route's body once, when it is set, rather than on every request; the
    result is kept under "_payload" (bytes, or text when it is to be templated) and "_json_like"."""
    if "body_base64" in route:
        try:
            route["_payload"] = base64.b64decode(route["body_base64"])
        except (binascii.Error, TypeError) as e:
            raise ValueError(f"body_base64: {e}") from None
        route["_json_like"] = False
    elif "file" not in route:
        value = route.get("body", "")
        text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
        route["_json_like"] = not isinstance(value, str) or text.lstrip()[:1] in ("{", "[")
        templated = route.get("template", True) and "{{" in text
        route["_payload"] = text if templated else text.encode("utf-8")


def route_summary(route):
    """What a control answer tells of a route: its settings and body size, never the body itself."""
    summary = {n: (list(map(list, v)) if n == "headers" else v) for n, v in route.items()
               if not n.startswith("_") and n not in ("body", "body_base64")}
    payload = route.get("_payload")
    if payload is not None:
        summary["body_bytes"] = len(payload.encode("utf-8") if isinstance(payload, str) else payload)
    return summary


def validate_fault(key, fault):
    if not isinstance(fault, dict):
        raise ValueError(f"fault {key}: must be an object")
    for name, value in fault.items():
        kind = FAULT_FIELDS.get(name)
        if kind is None:
            raise ValueError(f"fault {key}: unknown switch {name!r}")
        if not isinstance(value, kind) or (kind is not bool and isinstance(value, bool)):
            raise ValueError(f"fault {key}: {name} has the wrong type")
        if kind not in (bool, list, str) and value < 0:
            raise ValueError(f"fault {key}: {name} must not be negative")
    if "status" in fault:
        _check_status(fault["status"], f"fault {key}")
    condition = fault.get("if_header")
    if condition is not None and (len(condition) != 2 or not all(isinstance(x, str) for x in condition)):
        raise ValueError(f"fault {key}: if_header must be [name, text]")
    if fault.get("rate") == 0 or fault.get("count") == 0:
        raise ValueError(f"fault {key}: rate and count must be positive")
    return dict(fault)


def _header_matches(condition, headers):
    if condition is None:
        return True
    name, text = condition[0].lower(), condition[1].lower()
    return any(n.lower() == name and text in v.lower() for n, v in headers)


class Scenario:
    def __init__(self, base_dir=None):
        self._lock = threading.Lock()
        self._routes = {}
        self._faults = {}
        self._base_dir = base_dir or os.getcwd()
        self._initial_routes = {}
        self._initial_faults = {}

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        if not isinstance(data, dict) or set(data) - {"routes", "faults"}:
            raise ValueError("scenario: expected an object with only \"routes\" and \"faults\"")
        scenario = cls(os.path.dirname(os.path.abspath(path)))
        scenario.update_routes(data.get("routes", {}))
        scenario.update_faults(data.get("faults", {}))
        scenario._initial_routes = scenario._copy(scenario._routes)
        scenario._initial_faults = scenario._copy(scenario._faults)
        return scenario

    def update_routes(self, changes):
        """Sets each given key; a null value removes it. All-or-nothing on validation errors.
        Answers with the keys set and removed and the table's size: a caller never reads the bodies
        of every route set so far."""
        checked = self._checked(changes, lambda k, v: validate_route(k, v, self._base_dir))
        with self._lock:
            return self._apply(self._routes, checked)

    def update_faults(self, changes):
        checked = self._checked(changes, validate_fault)
        with self._lock:
            return self._apply(self._faults, checked)

    def reset_faults(self):
        """Back to the scenario file's faults, so each test can start from the same state."""
        with self._lock:
            self._faults = self._copy(self._initial_faults)
            return {"keys": sorted(self._faults), "entries": len(self._faults)}

    def reset_routes(self):
        with self._lock:
            self._routes = self._copy(self._initial_routes)
            return {"keys": sorted(self._routes), "entries": len(self._routes)}

    def faults(self):
        with self._lock:
            return {k: dict(v) for k, v in self._faults.items()}

    def routes(self):
        """Each route's settings and body size, without its body."""
        with self._lock:
            return {k: route_summary(v) for k, v in self._routes.items()}

    def sizes(self):
        with self._lock:
            return {"routes": len(self._routes), "faults": len(self._faults)}

    def route_for(self, method, target):
        with self._lock:
            for key in lookup_keys(method, target):
                if key in self._routes:
                    return self._routes[key]
        return None

    def take_fault(self, method, target, headers=()):
        """The fault set for this request; one with a "count" is used up after that many requests.
        A set with "if_header" applies only to requests that carry that header with that text in it;
        one with "only_ranged" is passed over by requests without a Range header, one with "only_segments"
        also by the one-byte size probe (Range: bytes=0-0); one with "refuse_head" by every method but HEAD."""
        ranges = [value.strip().replace(" ", "") for name, value in headers if name.lower() == "range"]
        ranged = bool(ranges)
        probe = ranges == ["bytes=0-0"]
        with self._lock:
            for key in lookup_keys(method, target):
                fault = self._faults.get(key)
                if (fault is None or not _header_matches(fault.get("if_header"), headers)
                        or (fault.get("only_ranged") and not ranged)
                        or (fault.get("only_segments") and (not ranged or probe))
                        or (fault.get("refuse_head") and method != "HEAD")):
                    continue
                if "count" in fault:
                    if fault["count"] <= 1:
                        del self._faults[key]
                    else:
                        fault["count"] -= 1
                return dict(fault)
        return {}

    @staticmethod
    def _checked(changes, validate):
        if not isinstance(changes, dict):
            raise ValueError("expected an object mapping paths to settings")
        for key in changes:
            if key != "*" and not key.startswith("/") and " /" not in key and not key.endswith(" *"):
                raise ValueError(f"{key!r}: keys are \"/path\", \"METHOD /path\" or \"*\"")
        return {k: (None if v is None else validate(k, v)) for k, v in changes.items()}

    @staticmethod
    def _apply(table, changes):
        done = {"set": [], "removed": []}
        for key, value in changes.items():
            if value is None:
                if table.pop(key, None) is not None:
                    done["removed"].append(key)
            else:
                table[key] = value
                done["set"].append(key)
        done["entries"] = len(table)
        return done

    @staticmethod
    def _copy(table):
        return {k: dict(v) for k, v in table.items()}
