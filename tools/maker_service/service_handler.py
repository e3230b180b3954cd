"""Answers one connection's HTTP requests: the maker's endpoints, canned routes, files, faults and control."""

import json
import mimetypes
import os
import posixpath
import socket
import ssl
import time
import uuid
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, urlsplit

CONFIG_PATH = "/qx/tolmiraex"
OPENID_CONFIG_PREFIX = "/player_files/openidconfig/"
PROPERTIES_PATH = "/ruv/properties"
MINI_GAME_PATH = "/ruv/wx-mini-game/info"
CUSTOM_GAME_PATH = "/ruv/custom-game"
UPLOAD_URL_PATH = "/ruv/oss/ruv/error-log-temporary-upload-url"
COLLECTION_PATH = "/collection/biz/upload"
UPLOAD_PREFIX = "/oss-upload/"
CONTROL_PREFIX = "/__control/"
# "/qxtest/<name>/..." is a test's own space: its fixed paths (the configuration, the upload address,
# ...) are answered there as at the root, so that tests which steer them need not share them.
TEST_SPACE_PREFIX = "/qxtest/"

# Installer entries of the built-in configuration document: member -> (file suffix, ver, vershow).
DEFAULT_VARIANTS = {
    "ruv": ("3.0", "0300000000", "3.0.0.0"),
    "ruv4": ("4.0", "0400000000", "4.0.0.0"),
    "ruv64": ("64", "0640000000", "64.0.0.0"),
    "ruv5": ("5.0", "0500000000", "5.0.0.0"),
    "ruv5(64)": ("5(64)", "0564000000", "5.64.0.0"),
    "ruv9": ("9.0", "0900020302", "9.2.3.2"),
}

MAX_REQUEST_BODY = 1 << 30
FILE_CHUNK = 256 * 1024
TEMPLATE_LIMIT = 1 << 20


class ClientGone(Exception):
    """The peer closed or the server is stopping; the connection is abandoned."""


class Response:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=utf-8",
                 headers=(), file=None):
        self.status = status
        self.body = body
        self.file = file
        self.size = os.path.getsize(file) if file else len(body)
        self.content_type = content_type
        self.headers = list(headers)


def json_response(status, value):
    return Response(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))


def render(text, variables):
    for name, value in variables.items():
        text = text.replace("{{" + name + "}}", str(value))
    return text


def guess_type(name, head):
    kind = mimetypes.guess_type(name)[0]
    if kind:
        return kind
    return "application/json; charset=utf-8" if head.lstrip()[:1] in (b"{", b"[") else "application/octet-stream"


def split_test_space(path):
    """("/qxtest/<name>", the rest) for a path in a test's own space, else ("", path)."""
    if path.startswith(TEST_SPACE_PREFIX):
        end = path.find("/", len(TEST_SPACE_PREFIX))
        if end > len(TEST_SPACE_PREFIX):
            return path[:end], path[end:]
    return "", path


def parse_range(value, size):
    """(first, last) for a single "bytes=" range, "unsatisfiable", or None when the header is ignored."""
    unit, _, ranges = value.strip().partition("=")
    if unit.strip().lower() != "bytes" or "," in ranges:
        return None
    first, dash, last = ranges.strip().partition("-")
    if not dash or not (first.isdigit() or last.isdigit()) or (first and not first.isdigit()) \
            or (last and not last.isdigit()):
        return None
    if not first:
        suffix = int(last)
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    first = int(first)
    if last and int(last) < first:
        return None
    if first >= size:
        return "unsatisfiable"
    return first, size - 1 if not last else min(int(last), size - 1)


class MakerHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QXMakerService/1.0"
    timeout = 60  # idle keep-alive connections are closed after this many seconds

    # -- plumbing ---------------------------------------------------------

    def log_message(self, fmt, *args):
        if self.server.app.verbose:
            super().log_message(fmt, *args)

    def do_GET(self):
        self._handle()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def _handle(self):
        app = self.server.app
        try:
            body = self._read_body()
        except ValueError as e:
            self.close_connection = True
            self._send(json_response(400, {"code": 400, "msg": str(e)}), {})
            return
        try:
            if self.path.startswith(CONTROL_PREFIX):
                self._send(self._control(body), {}, control=True)
                return
            headers = [(_text(n), _text(v)) for n, v in self.headers.raw_items()]
            app.journal.record(scheme=self.server.scheme, client_port=self.client_address[1],
                               method=self.command, target=self.path, version=self.request_version,
                               headers=headers, body=body)
            fault = app.scenario.take_fault(self.command, self.path, headers)
            if fault.get("stall") and app.stop_event.wait(fault["stall"]):
                raise ClientGone()
            self._send(self._respond(headers, body), fault)
        except (ClientGone, ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ValueError("connection closed inside a chunked body")
                size = int(line.split(b";", 1)[0].strip() or b"x", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                total += size
                if total > MAX_REQUEST_BODY:
                    raise ValueError("request body too large")
                parts.append(self._read_exact(size))
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.strip().isdigit() or int(length) > MAX_REQUEST_BODY:
            raise ValueError("bad Content-Length")
        return self._read_exact(int(length))

    def _read_exact(self, size):
        data = self.rfile.read(size)
        if len(data) != size:
            raise ValueError("connection closed inside the request body")
        return data

    # -- answers ----------------------------------------------------------

    def _variables(self):
        app = self.server.app
        return {"host": "127.0.0.1", "http_port": app.ports["http"], "https_port": app.ports["https"],
                "http_base": f"http://127.0.0.1:{app.ports['http']}",
                "https_base": f"https://127.0.0.1:{app.ports['https']}",
                "base": f"{self.server.scheme}://127.0.0.1:{app.ports[self.server.scheme]}"}

    def _respond(self, headers, body):
        app = self.server.app
        method, target = self.command, self.path
        split = urlsplit(target)
        space, path = split_test_space(split.path)
        variables = self._variables()

        if path == COLLECTION_PATH and app.signer is not None:
            refusal = app.signer.check(headers, body)
            if refusal:
                return json_response(403, {"code": 403, "msg": refusal})
        if path == UPLOAD_URL_PATH:
            variables["object_name"] = f"error-log/{time.strftime('%Y%m%d')}/{uuid.uuid4().hex}.zip"
            variables["upload_url"] = variables["base"] + space + UPLOAD_PREFIX + variables["object_name"]
        if method == "PUT" and path.startswith(UPLOAD_PREFIX):
            if not self._store_upload(unquote(path[len(UPLOAD_PREFIX):]), body):
                return json_response(400, {"code": 400, "msg": "bad object name"})

        route = app.scenario.route_for(method, target)
        if route is not None:
            return self._route_response(route, variables)
        if app.docs_dir and method in ("GET", "HEAD", "POST"):
            found = self._docs_file(path, split.query)
            if found:
                return self._file_response(found, variables)
        return self._builtin(method, path, body, variables)

    def _route_response(self, route, variables):
        status = route.get("status", 200)
        if "file" in route:
            response = self._file_response(route["file"], variables if route.get("template") else None)
            if response.status == 200:
                response.status = status
        elif "body_base64" in route:
            response = Response(status, route["_payload"], "application/octet-stream")
        else:
            # Decoded when the route was set; only a templated body is rendered per request.
            data = route["_payload"]
            if isinstance(data, str):
                data = render(data, variables).encode("utf-8")
            response = Response(status, data, "application/json; charset=utf-8" if route["_json_like"]
                                else "text/plain; charset=utf-8")
        if "content_type" in route:
            response.content_type = route["content_type"]
        response.headers += route["headers"]
        return response

    def _file_response(self, path, variables):
        if not os.path.isfile(path):
            return json_response(404, {"code": 404, "msg": "file not found"})
        small = os.path.getsize(path) <= TEMPLATE_LIMIT
        with open(path, "rb") as f:
            head = f.read(TEMPLATE_LIMIT if small else 64)
        kind = guess_type(path, head[:64])
        if variables is not None and small and b"{{" in head:
            try:
                return Response(200, render(head.decode("utf-8"), variables).encode("utf-8"), kind)
            except UnicodeDecodeError:
                pass
        return Response(200, content_type=kind, file=path)

    def _docs_file(self, path, query):
        root = os.path.realpath(self.server.app.docs_dir)
        names = [unquote(path) + "?" + unquote(query)] if query else []
        names.append(unquote(path))
        for name in names:
            candidate = os.path.realpath(os.path.join(root, name.lstrip("/")))
            if candidate.startswith(root + os.sep) and os.path.isfile(candidate):
                return candidate
        return None

    def _store_upload(self, name, body):
        name = posixpath.normpath(name)
        if not name or name == "." or name.startswith("../") or name == ".." or name.startswith("/"):
            return False
        target = os.path.join(self.server.app.upload_dir, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        scratch = f"{target}.{uuid.uuid4().hex}.part"
        with open(scratch, "wb") as f:
            f.write(body)
        os.replace(scratch, target)
        return True

    def _builtin(self, method, path, body, v):
        ok = {"code": 200, "msg": "ok"}
        if path == CONFIG_PATH and method in ("GET", "HEAD"):
            doc = {member: {"ver": ver, "vershow": show,
                            "url": f"{v['https_base']}/download/release/qxinst{suffix}.exe",
                            "url_spare": f"https://localhost:{v['https_port']}/download/release/qxinst{suffix}.exe"}
                   for member, (suffix, ver, show) in DEFAULT_VARIANTS.items()}
            return json_response(200, doc)
        if path.startswith(OPENID_CONFIG_PREFIX) and path.endswith(".data") and method in ("GET", "HEAD"):
            return json_response(200, {**ok, "data": {}})
        if path == PROPERTIES_PATH and method in ("GET", "HEAD"):
            return json_response(200, {**ok, "result": []})
        if path == MINI_GAME_PATH and method == "POST":
            return json_response(200, {**ok, "data": {"appId": _member(body, "appId"), "icon": "", "gameName": ""}})
        if path == CUSTOM_GAME_PATH and method == "POST":
            return json_response(200, {**ok, "data": {"id": _member(body, "id"), "icon": "", "gameName": "",
                                                      "appPackageName": "", "appDownloadUrl": ""}})
        if path == UPLOAD_URL_PATH and method == "POST":
            return json_response(200, {**ok, "data": {"url": v["upload_url"], "objectName": v["object_name"]}})
        if path.startswith(UPLOAD_PREFIX) and method == "PUT":
            return Response(200, b"")
        if path == COLLECTION_PATH and method == "POST":
            return json_response(200, ok)
        if method in ("GET", "HEAD") and (path == "/" or path.endswith((".html", ".htm"))):
            title = _escape(path)
            page = (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
                    f"<body><h1>{title}</h1><p>Loopback stand-in page.</p></body></html>")
            return Response(200, page.encode("utf-8"), "text/html; charset=utf-8")
        return json_response(404, {"code": 404, "msg": "not found"})

    # -- control endpoint ---------------------------------------------------

    def _control(self, body):
        app = self.server.app
        scenario = app.scenario
        what = urlsplit(self.path).path[len(CONTROL_PREFIX):].strip("/")
        if what == "stats" and self.command == "GET":
            return json_response(200, {**app.control_stats(), **scenario.sizes()})
        if what not in ("faults", "routes"):
            return json_response(404, {"error": "control endpoints are faults, routes and stats"})
        try:
            if self.command == "POST":
                changes = json.loads(body.decode("utf-8") or "{}")
                table = scenario.update_faults(changes) if what == "faults" else scenario.update_routes(changes)
            elif self.command == "DELETE":
                table = scenario.reset_faults() if what == "faults" else scenario.reset_routes()
            elif self.command == "GET":
                table = scenario.faults() if what == "faults" else scenario.routes()
            else:
                return json_response(405, {"error": "use GET, POST or DELETE"})
        except (ValueError, UnicodeDecodeError) as e:
            return json_response(400, {"error": str(e)})
        return json_response(200, {what: table})

    # -- sending ------------------------------------------------------------

    def _send(self, response, fault, control=False):
        status, first, count = response.status, 0, response.size
        content_range = None
        range_value = self.headers.get("Range")
        if (range_value and self.command in ("GET", "HEAD") and status == 200
                and not fault.get("ignore_range")):
            wanted = parse_range(range_value, response.size)
            if wanted == "unsatisfiable":
                content_range = f"bytes */{response.size}"
                status, count, response = 416, 0, Response(416, b"", response.content_type)
            elif wanted:
                first, last = wanted
                status, count = 206, last - first + 1
                content_range = f"bytes {first}-{last}/{fault.get('range_total', response.size)}"
        status = fault.get("status", status)
        # A link signed for GET only: the CDN refuses HEAD, and tells no file's length.
        if fault.get("refuse_head") and self.command == "HEAD":
            status, count, content_range = 403, 0, None
            response = Response(403, b"", response.content_type)
        # Without a true length the end of the body is the end of the connection.
        close_after = fault.get("no_content_length") or "content_length" in fault

        self.send_response(status)
        self.send_header("Content-Type", response.content_type)
        if not fault.get("no_content_length"):
            self.send_header("Content-Length", str(fault.get("content_length", count)))
        if response.file or content_range:
            self.send_header("Accept-Ranges", "bytes")
        if content_range:
            self.send_header("Content-Range", content_range)
        for name, value in response.headers:
            if not ("etag" in fault and name.lower() == "etag"):
                self.send_header(name, value)
        if "etag" in fault:
            self.send_header("ETag", fault["etag"])
        if close_after:
            self.send_header("Connection", "close")
        if control:
            # What the control path costs its callers stays visible: the header lines, their blank
            # line and the body.
            self.server.app.count_control(sum(map(len, self._headers_buffer)) + 2 + count)
        self.end_headers()
        if self.command != "HEAD":
            self._write_body(response, first, count, fault)
        if "drop_after" in fault:
            self._drop()

    def _write_body(self, response, first, count, fault):
        limit = min(count, fault.get("drop_after", count))
        rate = fault.get("rate")
        if response.file is None:
            self._paced(lambda offset, size: response.body[first + offset:first + offset + size], limit, rate)
            return
        with open(response.file, "rb") as f:
            if rate is None and not isinstance(self.connection, ssl.SSLSocket):
                # Plain sockets go through the kernel's sendfile: big installers never enter memory.
                if limit and self.connection.sendfile(f, first, limit) != limit:
                    raise ClientGone()  # the file shrank while being served
                return
            f.seek(first)
            self._paced(lambda offset, size: f.read(size), limit, rate)

    def _paced(self, read, limit, rate):
        """Writes `limit` bytes in chunks; with a rate, chunk k waits until sent/rate seconds have passed."""
        chunk = FILE_CHUNK if rate is None else max(1, min(rate // 10, FILE_CHUNK))
        stop = self.server.app.stop_event
        start, sent = time.monotonic(), 0
        while sent < limit:
            if rate is not None:
                delay = sent / rate - (time.monotonic() - start)
                if delay > 0 and stop.wait(delay):
                    raise ClientGone()
            data = read(sent, min(chunk, limit - sent))
            if not data:
                raise ClientGone()  # the file shrank while being served
            self.wfile.write(data)
            sent += len(data)

    def _drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _member(body, name):
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return value.get(name) if isinstance(value, dict) else None


def _text(value):
    # Header bytes arrive decoded as Latin-1; show UTF-8 senders' text as they meant it.
    try:
        return value.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return value


def _escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
