"""Runs the loopback maker-service stand-in as a subprocess and checks its answers, journal, faults and exit."""

import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVICE = ROOT / "tools" / "maker_service" / "maker_service.py"
PYTHON = "/usr/bin/python3"
CURL = shutil.which("curl")

SIGN_PREFIX, SIGN_FACTOR = "qX7#Lp2z!", 37
INSTALLER = "/download/release/qxinst9.0.exe"
SPARSE_SIZE = 192 * 1024 * 1024

_tmp = None


def setUpModule():
    global _tmp
    _tmp = tempfile.mkdtemp(prefix="maker_service_test_")


def tearDownModule():
    shutil.rmtree(_tmp, ignore_errors=True)


class Service:
    """One server process on free ports, with its own journal and upload folder."""

    def __init__(self, name, *extra):
        self.dir = Path(_tmp) / name
        self.dir.mkdir()
        self.journal = self.dir / "journal.jsonl"
        self.uploads = self.dir / "uploads"
        ready = self.dir / "ready.json"
        self.stderr = open(self.dir / "stderr.txt", "wb")
        self.proc = subprocess.Popen(
            [PYTHON, str(SERVICE), "--cert-dir", str(Path(_tmp) / "certs"), "--ready-file", str(ready),
             "--journal", str(self.journal), "--upload-dir", str(self.uploads), *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + 30
        while not ready.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("service did not start: " + (self.dir / "stderr.txt").read_text())
            time.sleep(0.05)
        self.info = json.loads(ready.read_text())
        self.tls = ssl.create_default_context(cafile=self.info["ca_cert"])

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.stderr.close()

    def connect(self, scheme="http", host="127.0.0.1", timeout=20):
        port = self.info[f"{scheme}_port"]
        if scheme == "https":
            return http.client.HTTPSConnection(host, port, timeout=timeout, context=self.tls)
        return http.client.HTTPConnection(host, port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, scheme="http", host="127.0.0.1", conn=None):
        own = conn is None
        conn = conn or self.connect(scheme, host)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, reply.headers, reply.read()
        finally:
            if own:
                conn.close()

    def control(self, method, what, payload=None):
        status, _, data = self.request(method, f"/__control/{what}", payload)
        return status, json.loads(data)

    def entries(self, predicate=lambda e: True):
        lines = self.journal.read_text(encoding="utf-8").splitlines() if self.journal.exists() else []
        return [e for e in map(json.loads, lines) if predicate(e)]


def raw_exchange(port, request, timeout=10):
    """Sends raw bytes and reads until the server closes: (status line, [(name, value)], body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request)
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return lines[0], [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:]], body


def digest(data):
    return len(data), hashlib.sha256(data).hexdigest()[:16]


def signature(timestamp, count, prefix=SIGN_PREFIX, factor=SIGN_FACTOR):
    text = f"{prefix}timestamp={timestamp}{count * factor}"
    return hashlib.md5(text.encode()).hexdigest()[-8:]


class MakerServiceTest(unittest.TestCase):
    """One server with a docs folder, a scenario file and statistics signing."""

    @classmethod
    def setUpClass(cls):
        base = Path(_tmp) / "fixtures"
        docs = base / "docs"
        (docs / "download/release").mkdir(parents=True)
        (docs / "player_files/openidconfig").mkdir(parents=True)
        (docs / "ruv").mkdir(parents=True)
        cls.installer = os.urandom(3 * 1024 * 1024 + 12345)
        (docs / INSTALLER.lstrip("/")).write_bytes(cls.installer)
        (docs / "player_files/openidconfig/777001.data").write_text(json.dumps(
            {"data": {"packageName": "com.qx.game", "installApkUrl": "{{https_base}}/apk/game.apk"}}))
        (docs / "ruv/properties").write_text(json.dumps({"result": [{"gameid": "5"}], "title": "T"}))
        with open(base / "sparse.bin", "wb") as f:
            f.truncate(SPARSE_SIZE)
        scenario = {
            "routes": {
                "/qx/tolmiraex": {"body": {"ruv9": {
                    "ver": "0900020302", "vershow": "9.2.3.2",
                    "url": "{{https_base}}" + INSTALLER, "url_spare": "{{http_base}}" + INSTALLER}}},
                "/ruv/properties?openid=777002&packageName=com.qx.other": {"body": {"result": [{"gameid": "9"}]}},
                "POST /ruv/wx-mini-game/info": {"body": {"code": 200, "data": {
                    "icon": "{{https_base}}/icons/wx.png", "gameName": "小游戏"}}},
                "POST /ruv/custom-game": {"body": {"code": 200, "data": {
                    "icon": "i", "gameName": "g", "appPackageName": "com.qx.custom",
                    "appDownloadUrl": "{{base}}/apk/custom.apk"}}},
                "/big.bin": {"file": "sparse.bin"},
                "/installer-404.exe": {"file": "docs" + INSTALLER},
            },
            "faults": {"/installer-404.exe": {"status": 404}},
        }
        (base / "scenario.json").write_text(json.dumps(scenario), encoding="utf-8")
        cls.svc = Service("main", "--docs", str(docs), "--scenario", str(base / "scenario.json"),
                          "--sign-prefix", SIGN_PREFIX, "--sign-factor", str(SIGN_FACTOR))

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def tearDown(self):
        self.assertEqual(self.svc.control("DELETE", "faults")[0], 200)

    def test_ready_file_tls_and_loopback_binding(self):
        info = self.svc.info
        for host in ("127.0.0.1", "localhost"):
            with socket.create_connection((host, info["https_port"]), timeout=5) as raw:
                with self.svc.tls.wrap_socket(raw, server_hostname=host) as tls:
                    self.assertIn(("IP Address", "127.0.0.1"), tls.getpeercert()["subjectAltName"])
        with socket.create_connection(("127.0.0.1", info["https_port"]), timeout=5) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                ssl.create_default_context().wrap_socket(raw, server_hostname="127.0.0.1")
        listening = set()
        for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A":
                addr, port = local.split(":")
                listening.add((addr, int(port, 16)))
        for port in (info["http_port"], info["https_port"]):
            self.assertEqual({a for a, p in listening if p == port}, {"0100007F"})

    def test_documents_posts_and_pages(self):
        svc, https = self.svc, self.svc.info["https_base"]
        cases = [
            ("https", "localhost", "GET", "/qx/tolmiraex", None, 200,
             lambda r: r["ruv9"]["url"] == https + INSTALLER),
            ("https", "127.0.0.1", "GET", "/player_files/openidconfig/777001.data", None, 200,
             lambda r: r["data"]["installApkUrl"] == https + "/apk/game.apk"),
            ("http", "127.0.0.1", "GET", "/ruv/properties?openid=777001", None, 200,
             lambda r: r["result"] == [{"gameid": "5"}]),
            ("https", "127.0.0.1", "GET", "/ruv/properties?openid=777002&packageName=com.qx.other", None, 200,
             lambda r: r["result"] == [{"gameid": "9"}]),
            ("https", "127.0.0.1", "POST", "/ruv/wx-mini-game/info", {"openId": 777001, "appId": "wx1"}, 200,
             lambda r: r["data"] == {"icon": https + "/icons/wx.png", "gameName": "小游戏"}),
            ("http", "127.0.0.1", "POST", "/ruv/custom-game", {"id": 42}, 200,
             lambda r: r["data"]["appDownloadUrl"] == svc.info["http_base"] + "/apk/custom.apk"),
            ("https", "127.0.0.1", "GET", "/qxy/xukeXieyi.html", None, 200, None),
            ("http", "127.0.0.1", "GET", "/no/such/thing", None, 404, lambda r: r["code"] == 404),
        ]
        for scheme, host, method, path, body, status, check in cases:
            with self.subTest(path=path):
                got, headers, data = svc.request(method, path, body, scheme=scheme, host=host)
                self.assertEqual(got, status)
                self.assertEqual(int(headers["Content-Length"]), len(data))
                if check is None:
                    self.assertTrue(headers["Content-Type"].startswith("text/html"))
                    self.assertIn(b"xukeXieyi.html", data)
                else:
                    self.assertTrue(check(json.loads(data)), data)

    def test_ranges_on_one_keep_alive_connection(self):
        data, size = self.installer, len(self.installer)
        cases = [  # method, Range, status, expected bytes, Content-Range
            ("HEAD", None, 200, b"", None),
            ("GET", None, 200, data, None),
            ("GET", "bytes=0-99", 206, data[:100], f"bytes 0-99/{size}"),
            ("GET", "bytes=1048576-2097151", 206, data[1048576:2097152], f"bytes 1048576-2097151/{size}"),
            ("GET", f"bytes={size - 10}-", 206, data[-10:], f"bytes {size - 10}-{size - 1}/{size}"),
            ("GET", f"bytes=100-{size + 500}", 206, data[100:], f"bytes 100-{size - 1}/{size}"),
            ("GET", "bytes=-5", 206, data[-5:], f"bytes {size - 5}-{size - 1}/{size}"),
            ("GET", f"bytes={size}-", 416, b"", f"bytes */{size}"),
            ("HEAD", "bytes=0-9", 206, b"", f"bytes 0-9/{size}"),
        ]
        for scheme in ("http", "https"):
            conn = self.svc.connect(scheme)
            path = f"{INSTALLER}?conn={scheme}"
            for method, rng, status, expected, content_range in cases:
                with self.subTest(scheme=scheme, method=method, range=rng):
                    got, headers, body = self.svc.request(
                        method, path, headers={"Range": rng} if rng else {}, conn=conn)
                    self.assertEqual(got, status)
                    self.assertEqual(digest(body), digest(expected))
                    self.assertEqual(headers["Content-Range"], content_range)
                    if method == "HEAD":
                        self.assertEqual(int(headers["Content-Length"]), 10 if rng else size)
                    else:
                        self.assertEqual(int(headers["Content-Length"]), len(expected))
            conn.close()
            seen = self.svc.entries(lambda e: e["path"] == path)
            self.assertEqual(len(seen), len(cases))
            self.assertEqual(len({e["client_port"] for e in seen}), 1, "requests must share one connection")

    def test_parallel_segments_join_to_the_file(self):
        size, parts = len(self.installer), 6
        for scheme in ("http", "https"):
            bounds = [(i * (size // parts), size - 1 if i == parts - 1 else (i + 1) * (size // parts) - 1)
                      for i in range(parts)]
            results = [None] * parts

            def fetch(i):
                first, last = bounds[i]
                results[i] = self.svc.request("GET", INSTALLER, headers={"Range": f"bytes={first}-{last}"},
                                              scheme=scheme)

            threads = [threading.Thread(target=fetch, args=(i,)) for i in range(parts)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual([r[0] for r in results], [206] * parts)
            self.assertEqual(digest(b"".join(r[2] for r in results)), digest(self.installer), scheme)

    def test_large_file_is_streamed_not_loaded(self):
        conn = self.svc.connect("https")
        conn.request("GET", "/big.bin")
        reply = conn.getresponse()
        self.assertEqual(int(reply.headers["Content-Length"]), SPARSE_SIZE)
        received = 0
        while chunk := reply.read(1 << 20):
            received += len(chunk)
        conn.close()
        self.assertEqual(received, SPARSE_SIZE)
        status = Path(f"/proc/{self.svc.info['pid']}/status").read_text()
        peak_kib = int(next(l for l in status.splitlines() if l.startswith("VmHWM:")).split()[1])
        self.assertLess(peak_kib * 1024, SPARSE_SIZE // 2, "server memory grew with the file size")

    def test_journal_keeps_raw_headers_bodies_and_port(self):
        port = self.svc.info["http_port"]
        binary = b"\xff\x00\xfe zip"
        text = json.dumps({"id": 1, "name": "青槐"}, ensure_ascii=False).encode()
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in (text[:7], text[7:])) + b"0\r\n\r\n"
        first = (f"POST /ruv/custom-game?trace=raw HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Zeta: 1\r\n"
                 f"User-Agent: Mozilla/5.0 (Windows NT 6.1)\r\nX-Alpha: 2\r\nX-Zeta: 3\r\n"
                 f"Content-Type:application/json;charset=UTF-8\r\nContent-Length: {len(binary)}\r\n\r\n").encode()
        second = (f"POST /ruv/custom-game?trace=raw2 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n").encode()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
            local_port = sock.getsockname()[1]
            sock.sendall(first + binary + second + chunked)
            while sock.recv(65536):
                pass
        one, two = (self.svc.entries(lambda e, p=p: e["path"] == p)[0]
                    for p in ("/ruv/custom-game?trace=raw", "/ruv/custom-game?trace=raw2"))
        self.assertEqual(one["headers"], [
            ["Host", f"127.0.0.1:{port}"], ["X-Zeta", "1"], ["User-Agent", "Mozilla/5.0 (Windows NT 6.1)"],
            ["X-Alpha", "2"], ["X-Zeta", "3"], ["Content-Type", "application/json;charset=UTF-8"],
            ["Content-Length", str(len(binary))]])
        self.assertEqual((one["method"], one["scheme"], one["client_port"]), ("POST", "http", local_port))
        self.assertEqual((one["body_encoding"], base64.b64decode(one["body"])), ("base64", binary))
        self.assertEqual((two["body_encoding"], two["body"]), ("utf-8", text.decode()))
        self.assertEqual(two["client_port"], local_port)
        self.assertEqual(two["seq"], one["seq"] + 1)

    def test_log_upload_address_and_put(self):
        request = {"documentType": "zip", "contentType": "application/zip", "mac": "M" * 32, "type": 1}
        status, _, data = self.svc.request("POST", "/ruv/oss/ruv/error-log-temporary-upload-url", request,
                                           headers={"Content-Type": "application/json;charset=UTF-8"},
                                           scheme="https")
        reply = json.loads(data)
        self.assertEqual((status, reply["code"], reply["msg"]), (200, 200, "ok"))
        url, name = reply["data"]["url"], reply["data"]["objectName"]
        self.assertTrue(url.startswith(self.svc.info["https_base"] + "/"), url)
        archive = b"PK\x03\x04" + os.urandom(200_000)
        status, _, _ = self.svc.request("PUT", url[len(self.svc.info["https_base"]):], archive,
                                        headers={"Content-Type": "application/zip"}, scheme="https")
        self.assertEqual(status, 200)
        self.assertEqual((self.svc.uploads / name).read_bytes(), archive)

    def test_a_tests_own_space_answers_as_the_root(self):
        svc, space = self.svc, "/qxtest/77_1"
        status, _, data = svc.request("POST", space + "/ruv/oss/ruv/error-log-temporary-upload-url", {"type": 1},
                                      scheme="https")
        url = json.loads(data)["data"]["url"]
        self.assertEqual(status, 200)
        self.assertTrue(url.startswith(svc.info["https_base"] + space + "/oss-upload/error-log/"), url)
        archive = b"PK\x03\x04" + os.urandom(1000)
        self.assertEqual(svc.request("PUT", url[len(svc.info["https_base"]):], archive, scheme="https")[0], 200)
        self.assertEqual((svc.uploads / json.loads(data)["data"]["objectName"]).read_bytes(), archive)
        self.assertEqual(json.loads(svc.request("GET", space + "/qx/tolmiraex")[2])["ruv9"]["ver"], "0900020302")
        # A route or fault set in the space answers there alone.
        svc.control("POST", "faults", {"POST " + space + "/ruv/custom-game": {"status": 503}})
        try:
            self.assertEqual(svc.request("POST", space + "/ruv/custom-game", {"id": 1})[0], 503)
            self.assertEqual(svc.request("POST", "/ruv/custom-game", {"id": 1})[0], 200)
        finally:
            svc.control("POST", "faults", {"POST " + space + "/ruv/custom-game": None})
        for outside in ("/qxtest/", "/qxtest//qx/tolmiraex"):
            self.assertEqual(svc.request("GET", outside)[0], 404, outside)
        self.assertTrue(svc.entries(lambda e: e["path"] == space + "/qx/tolmiraex"))

    def test_collection_signature(self):
        events = [{"appId": 1, "eventKey": k} for k in ("start_download", "call_ruv", "download_success")]
        ts = str(int(time.time()) * 1000 + 417)
        good = {"timestamp": ts, "signature": signature(ts, 3)}
        cases = [  # name, body, headers, expected status
            ("valid", events, good, 200),
            ("valid empty batch", [], {"timestamp": ts, "signature": signature(ts, 0)}, 200),
            ("count off by one", events, {"timestamp": ts, "signature": signature(ts, 4)}, 403),
            ("other prefix", events, {"timestamp": ts, "signature": signature(ts, 3, prefix="x" * 9)}, 403),
            ("whole digest", events, {"timestamp": ts, "signature": hashlib.md5(
                f"{SIGN_PREFIX}timestamp={ts}{3 * SIGN_FACTOR}".encode()).hexdigest()}, 403),
            ("upper case", events, {"timestamp": ts, "signature": signature(ts, 3).upper()}, 403),
            ("timestamp changed", events, {"timestamp": str(int(ts) + 1), "signature": good["signature"]}, 403),
            ("no signature", events, {"timestamp": ts}, 403),
            ("not an array", {"events": events}, good, 403),
        ]
        if signature(ts, 3).upper() == signature(ts, 3):
            cases = [c for c in cases if c[0] != "upper case"]
        for name, body, headers, expected in cases:
            with self.subTest(name):
                status, _, _ = self.svc.request("POST", "/collection/biz/upload", body, scheme="https",
                                                headers={"Content-Type": "application/json;charset=UTF-8",
                                                         **headers})
                self.assertEqual(status, expected)
        sent = self.svc.entries(lambda e: e["path"] == "/collection/biz/upload")[0]
        self.assertEqual([h for h in sent["headers"] if h[0] in ("timestamp", "signature")],
                         [["timestamp", ts], ["signature", good["signature"]]])

    def test_fault_switches(self):
        svc, data, size = self.svc, self.installer, len(self.installer)
        get_raw = f"GET {INSTALLER} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()

        def ignore_range():
            status, headers, body = svc.request("GET", INSTALLER, headers={"Range": "bytes=0-99"})
            self.assertEqual((status, headers["Content-Range"], digest(body)), (200, None, digest(data)))

        def drop_after():
            line, headers, body = raw_exchange(svc.info["http_port"], get_raw)
            self.assertIn(("Content-Length", str(size)), headers)
            self.assertEqual(body, data[:1000])

        def no_content_length():
            line, headers, body = raw_exchange(svc.info["http_port"], get_raw)
            self.assertNotIn("Content-Length", dict(headers))
            self.assertEqual((line, digest(body)), ("HTTP/1.1 200 OK", digest(data)))

        def wrong_content_length():
            line, headers, body = raw_exchange(svc.info["http_port"], get_raw)
            self.assertEqual(dict(headers)["Content-Length"], "123456789")
            self.assertEqual(digest(body), digest(data))  # and the connection closes after the real body

        def stall():
            start = time.monotonic()
            status, _, body = svc.request("GET", INSTALLER, headers={"Range": "bytes=0-9"})
            self.assertGreaterEqual(time.monotonic() - start, 1.0)
            self.assertEqual((status, body), (206, data[:10]))

        def status():
            got, headers, body = svc.request("GET", INSTALLER)
            self.assertEqual((got, int(headers["Content-Length"]), digest(body)), (503, size, digest(data)))

        def rate():
            # Two connections at once: each is capped on its own, so together they are no slower.
            times, bodies = [None, None], [None, None]

            def one(i):
                start = time.monotonic()
                bodies[i] = svc.request("GET", INSTALLER, headers={"Range": "bytes=0-299999"})[2]
                times[i] = time.monotonic() - start

            start = time.monotonic()
            threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(bodies, [data[:300000]] * 2)
            self.assertGreaterEqual(min(times), (300000 - 20000) / 200000 * 0.95)
            self.assertLess(time.monotonic() - start, 2.6)

        def count():
            self.assertEqual([svc.request("GET", INSTALLER)[0] for _ in range(3)], [500, 500, 200])

        def if_header():
            # Only the request with the header is refused, and a count is spent only on those.
            form = {"Content-Type": "application/x-www-form-urlencoded"}
            self.assertEqual([svc.request("GET", INSTALLER)[0], svc.request("GET", INSTALLER, headers=form)[0],
                              svc.request("GET", INSTALLER)[0]], [200, 500, 200])

        def only_ranged():
            # A request without a range passes the set over and leaves its count alone.
            statuses = [svc.request("GET", INSTALLER)[0],
                        svc.request("GET", INSTALLER, headers={"Range": "bytes=0-9"})[0],
                        svc.request("GET", INSTALLER, headers={"Range": "bytes=0-9"})[0]]
            self.assertEqual(statuses, [200, 500, 206])

        def only_segments():
            # Neither a request without a range nor the one-byte size probe uses up the count.
            statuses = [svc.request("GET", INSTALLER)[0],
                        svc.request("GET", INSTALLER, headers={"Range": "bytes=0-0"})[0],
                        svc.request("GET", INSTALLER, headers={"Range": "bytes=0-9"})[0],
                        svc.request("GET", INSTALLER, headers={"Range": "bytes=0-9"})[0]]
            self.assertEqual(statuses, [200, 206, 500, 206])

        def range_total():
            status, headers, body = svc.request("GET", INSTALLER, headers={"Range": "bytes=10-19"})
            self.assertEqual((status, headers["Content-Range"], body), (206, "bytes 10-19/777", data[10:20]))

        def etag():
            self.assertEqual(svc.request("GET", INSTALLER)[1]["ETag"], '"v9"')

        def refuse_head():
            # GET passes the set over and leaves its count alone; HEAD is refused.
            answers = [svc.request("GET", INSTALLER, headers={"Range": "bytes=0-0"}),
                       svc.request("HEAD", INSTALLER), svc.request("HEAD", INSTALLER)]
            self.assertEqual([(a[0], a[1]["Content-Length"]) for a in answers],
                             [(206, "1"), (403, "0"), (200, str(size))])

        cases = [
            ({"ignore_range": True}, ignore_range),
            ({"drop_after": 1000}, drop_after),
            ({"no_content_length": True}, no_content_length),
            ({"content_length": 123456789}, wrong_content_length),
            ({"stall": 1.0}, stall),
            ({"status": 503}, status),
            ({"rate": 200000}, rate),
            ({"status": 500, "count": 2}, count),
            ({"status": 500, "if_header": ["content-type", "X-WWW-FORM"]}, if_header),
            ({"status": 500, "count": 1, "only_ranged": True}, only_ranged),
            ({"status": 500, "count": 1, "only_segments": True}, only_segments),
            ({"range_total": 777}, range_total),
            ({"etag": '"v9"'}, etag),
            ({"refuse_head": True, "count": 1}, refuse_head),
        ]
        for fault, check in cases:
            with self.subTest(fault=fault):
                self.assertEqual(svc.control("POST", "faults", {INSTALLER: fault})[0], 200)
                check()
                svc.control("DELETE", "faults")

        with self.subTest("fault from the scenario file"):
            status, headers, body = svc.request("GET", "/installer-404.exe")
            self.assertEqual((status, int(headers["Content-Length"]), digest(body)), (404, size, digest(data)))

    def test_control_endpoint(self):
        svc = self.svc
        initial = svc.control("GET", "faults")[1]["faults"]
        self.assertEqual(initial, {"/installer-404.exe": {"status": 404}})
        status, answer = svc.control("POST", "faults", {"/a": {"stall": 2}, "GET /b": {"status": 500}})
        self.assertEqual((status, answer["faults"]), (200, {"set": ["/a", "GET /b"], "removed": [], "entries": 3}))
        self.assertEqual(svc.control("GET", "faults")[1]["faults"],
                         {**initial, "/a": {"stall": 2}, "GET /b": {"status": 500}})
        for bad in ({"/c": {"stal": 1}}, {"/c": {"rate": "fast"}}, {"/c": {"status": 99}}, {"c": {}}):
            self.assertEqual(svc.control("POST", "faults", bad)[0], 400, bad)
        self.assertEqual(svc.control("POST", "faults", {"/a": None, "/never-set": None})[1]["faults"],
                         {"set": [], "removed": ["/a"], "entries": 2})
        self.assertEqual(svc.control("GET", "faults")[1]["faults"], {**initial, "GET /b": {"status": 500}})
        self.assertEqual(svc.control("DELETE", "faults")[1]["faults"], {"keys": ["/installer-404.exe"], "entries": 1})
        self.assertEqual(svc.control("GET", "faults")[1]["faults"], initial)

        self.assertEqual(svc.control("POST", "routes", {"/runtime.json": {"body": {"v": "{{http_port}}"},
                                                                            "status": 201}})[0], 200)
        status, _, body = svc.request("GET", "/runtime.json")
        self.assertEqual((status, json.loads(body)), (201, {"v": str(svc.info["http_port"])}))
        self.assertEqual(svc.control("GET", "routes")[1]["routes"]["/runtime.json"], {"status": 201, "headers": [], "body_bytes": 22})
        self.assertEqual(svc.control("POST", "routes", {"/bad.bin": {"body_base64": "QUJ"}})[0], 400)
        routes = svc.control("DELETE", "routes")[1]["routes"]["keys"]
        self.assertNotIn("/runtime.json", routes)
        self.assertIn("/qx/tolmiraex", routes)
        self.assertEqual(svc.request("GET", "/runtime.json")[0], 404)
        self.assertFalse(svc.entries(lambda e: e["path"].startswith("/__control/")))

    def test_control_answers_stay_small_however_many_routes_exist(self):
        svc = Service("many_routes")
        try:
            bodies = {f"/big/{i}.bin": os.urandom(256 * 1024) for i in range(200)}
            sizes = []
            for path, data in bodies.items():
                payload = json.dumps({path: {"body_base64": base64.b64encode(data).decode()}}).encode()
                status, headers, reply = svc.request("POST", "/__control/routes", payload)
                self.assertEqual(status, 200)
                self.assertEqual(int(headers["Content-Length"]), len(reply))
                sizes.append(len(reply))
            # 50 MiB of bodies are set, and each answer names only its own key.
            self.assertLess(max(sizes), 200, sizes[-1])
            self.assertEqual(json.loads(reply)["routes"], {"set": [path], "removed": [], "entries": 200})
            listing = svc.request("GET", "/__control/routes")[2]
            self.assertLess(len(listing), 200 * 100)
            for path in ("/big/0.bin", "/big/199.bin"):
                status, _, body = svc.request("GET", path, headers={"Range": "bytes=10-19"})
                self.assertEqual((status, body), (206, bodies[path][10:20]))
            removed = json.loads(svc.request("POST", "/__control/routes", {p: None for p in bodies})[2])
            self.assertEqual(removed["routes"]["entries"], 0)
            self.assertEqual(len(removed["routes"]["removed"]), 200)
            stats = json.loads(svc.request("GET", "/__control/stats")[2])
            self.assertEqual(stats["routes"], 0)
            self.assertEqual(stats["control_answers"], 202)
            self.assertLess(stats["control_largest"], 200 * 100)
            self.assertGreater(stats["control_bytes"], sum(sizes))
        finally:
            svc.stop()

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_with_curl(self):
        svc, data = self.svc, self.installer
        https = f"https://localhost:{svc.info['https_port']}"

        def curl(*args, fault=None):
            svc.control("DELETE", "faults")
            if fault:
                svc.control("POST", "faults", {INSTALLER: fault})
            return subprocess.run([CURL, "-sS", "--cacert", svc.info["ca_cert"], "--max-time", "20", *args],
                                  capture_output=True, timeout=30)

        run = curl("-r", "100-199", https + INSTALLER)
        self.assertEqual((run.returncode, run.stdout), (0, data[100:200]))
        run = curl(https + INSTALLER, fault={"drop_after": 5000})
        self.assertEqual((run.returncode, run.stdout), (18, data[:5000]))  # 18: partial file
        run = curl(svc.info["http_base"] + INSTALLER, fault={"no_content_length": True})
        self.assertEqual((run.returncode, digest(run.stdout)), (0, digest(data)))

        reply = json.loads(curl("-X", "POST", "--json", '{"type":1}',
                                https + "/ruv/oss/ruv/error-log-temporary-upload-url").stdout)
        archive = Path(_tmp) / "curl_upload.zip"
        archive.write_bytes(os.urandom(300_000))
        run = curl("-T", str(archive), "-H", "Content-Type: application/zip", "-o", "/dev/null",
                   "-w", "%{http_code}", reply["data"]["url"])
        self.assertEqual((run.returncode, run.stdout), (0, b"200"))
        self.assertEqual((svc.uploads / reply["data"]["objectName"]).read_bytes(), archive.read_bytes())


class BuiltInAnswersTest(unittest.TestCase):
    """A server with no docs, scenario or signing settings still answers every service."""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service("plain")

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def test_default_answers(self):
        svc, https = self.svc, self.svc.info["https_base"]
        _, _, data = svc.request("GET", "/qx/tolmiraex", scheme="https")
        config = json.loads(data)
        suffixes = {"ruv": "3.0", "ruv4": "4.0", "ruv64": "64", "ruv5": "5.0", "ruv5(64)": "5(64)", "ruv9": "9.0"}
        self.assertEqual(set(config), set(suffixes))
        for member, suffix in suffixes.items():
            self.assertEqual(config[member]["url"], f"{https}/download/release/qxinst{suffix}.exe")
            self.assertTrue(all(isinstance(config[member][k], str) for k in ("ver", "vershow", "url_spare")))
        self.assertIsInstance(json.loads(svc.request("GET", "/player_files/openidconfig/1.data")[2])["data"], dict)
        self.assertIsInstance(json.loads(svc.request("GET", "/ruv/properties?openid=1")[2])["result"], list)
        self.assertEqual(json.loads(svc.request("POST", "/ruv/custom-game", {"id": 7})[2])["data"]["id"], 7)
        self.assertEqual(svc.request("POST", "/collection/biz/upload", [{"a": 1}])[0], 200)


class ServerNamesTest(unittest.TestCase):
    """--server-names: the server certificate also carries those host names, under the same root."""

    def handshake(self, svc, name):
        with socket.create_connection(("127.0.0.1", svc.info["https_port"]), timeout=5) as raw:
            with svc.tls.wrap_socket(raw, server_hostname=name) as tls:
                return tls.getpeercert()["subjectAltName"]

    def test_names_are_carried_and_a_change_keeps_the_root(self):
        certs = str(Path(_tmp) / "named-certs")
        svc = Service("named", "--cert-dir", certs, "--server-names", "dl.qxplayer.example, RES.qxplayer.example")
        try:
            for name in ("dl.qxplayer.example", "res.qxplayer.example", "localhost"):
                self.assertIn(("DNS", name), self.handshake(svc, name))
            with self.assertRaises(ssl.SSLCertVerificationError):
                self.handshake(svc, "cdn.qxplayer.example")
        finally:
            svc.stop()
        root = Path(certs, "ca.pem").read_bytes()
        svc = Service("renamed", "--cert-dir", certs, "--server-names", "cdn.qxplayer.example")
        try:
            self.assertEqual(Path(svc.info["ca_cert"]).read_bytes(), root)
            self.assertIn(("DNS", "cdn.qxplayer.example"), self.handshake(svc, "cdn.qxplayer.example"))
            with self.assertRaises(ssl.SSLCertVerificationError):
                self.handshake(svc, "dl.qxplayer.example")
        finally:
            svc.stop()

    def test_a_name_that_is_no_host_name_is_refused(self):
        for bad in ("a b.example", "x.example, DNS:evil.example", "-x.example"):
            run = subprocess.run([PYTHON, str(SERVICE), "--cert-dir", str(Path(_tmp) / "bad-certs"),
                                  f"--server-names={bad}"], stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, timeout=30)
            self.assertEqual(run.returncode, 2, bad)
            self.assertIn("not a host name", run.stderr)


class TerminationTest(unittest.TestCase):
    def test_exits_cleanly_on_signal_with_open_connections(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                svc = Service(f"stop_{sig.name}")
                svc.control("POST", "faults", {"/slow": {"stall": 30}})
                stalled = threading.Thread(target=lambda: self._ignore_errors(svc.request, "GET", "/slow"))
                stalled.start()
                idle = svc.connect("https")
                idle.request("GET", "/index.html")
                idle.getresponse().read()  # leaves a kept-alive connection open
                while not svc.entries(lambda e: e["path"] == "/slow"):
                    time.sleep(0.05)
                start = time.monotonic()
                self.assertEqual(svc.stop(sig), 0)
                self.assertLess(time.monotonic() - start, 5)
                stalled.join(5)
                idle.close()
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", svc.info["http_port"]), timeout=2)

    @staticmethod
    def _ignore_errors(fn, *args):
        try:
            fn(*args)
        except (OSError, http.client.HTTPException):
            pass


if __name__ == "__main__":
    unittest.main()
