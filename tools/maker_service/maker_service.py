#!/usr/bin/python3
"""Loopback stand-in for the maker's web services (HTTP and HTTPS), for tests of the installer."""

import argparse
import json
import os
import signal
import socket
import ssl
import sys
import tempfile
import threading
from http.server import ThreadingHTTPServer

sys.dont_write_bytecode = True  # keep the source folder free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from certs import ensure_certificates  # noqa: E402
from journal import Journal  # noqa: E402
from scenario import Scenario  # noqa: E402
from service_handler import MakerHandler  # noqa: E402
from signing import CollectionSigner  # noqa: E402

HOST = "127.0.0.1"  # never anything outside the loopback range


class App:
    """State shared by both listeners and all request threads."""

    def __init__(self, scenario, journal, docs_dir, upload_dir, signer, verbose):
        self.scenario = scenario
        self.journal = journal
        self.docs_dir = docs_dir
        self.upload_dir = upload_dir
        self.signer = signer
        self.verbose = verbose
        self.stop_event = threading.Event()
        self.ports = {"http": 0, "https": 0}
        self._control_lock = threading.Lock()
        self._control = {"control_answers": 0, "control_bytes": 0, "control_largest": 0}

    def count_control(self, size):
        with self._control_lock:
            self._control["control_answers"] += 1
            self._control["control_bytes"] += size
            self._control["control_largest"] = max(self._control["control_largest"], size)

    def control_stats(self):
        with self._control_lock:
            return dict(self._control)


class LoopbackServer(ThreadingHTTPServer):
    daemon_threads = True  # a transfer still running must not hold up the exit
    block_on_close = False
    request_queue_size = 128  # installers open several range connections at once

    def __init__(self, port, app, scheme, tls_context=None):
        self.app = app
        self.scheme = scheme
        self.tls_context = tls_context
        super().__init__((HOST, port), MakerHandler)

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        # The handshake runs here, on the connection's own thread, so a slow or
        # failing client never holds up the accept loop.
        request.settimeout(30)
        try:
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            if self.app.verbose:
                print(f"TLS handshake from {client_address} failed: {e}", file=sys.stderr)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            tls.close()

    def handle_error(self, request, client_address):
        if self.app.verbose:
            super().handle_error(request, client_address)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--http-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--https-port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--docs", help="folder whose files answer requests by path")
    p.add_argument("--scenario", help="JSON file of routes and faults")
    p.add_argument("--journal", help="file to append one JSON line per request to")
    p.add_argument("--journal-body-limit", type=int, default=1 << 20,
                   help="bytes of each request body kept in the journal")
    p.add_argument("--upload-dir", help="where PUT log archives are stored (default: a new temporary folder)")
    p.add_argument("--cert-dir", required=True, help="folder of the test CA and server certificate")
    p.add_argument("--server-names", default="",
                   help="comma-separated host names that the server certificate also carries")
    p.add_argument("--ready-file", help="written with the ports and the CA path once listening")
    p.add_argument("--sign-prefix", help="9-character prefix of the statistics signature")
    p.add_argument("--sign-factor", type=int, help="factor applied to the event count in the signature")
    p.add_argument("--sign-max-skew", type=float,
                   help="also refuse timestamps further than this many seconds from now")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = p.parse_args(argv)
    if (args.sign_prefix is None) != (args.sign_factor is None):
        p.error("--sign-prefix and --sign-factor go together")
    return args


def write_ready_file(path, info):
    scratch = f"{path}.{os.getpid()}.tmp"
    with open(scratch, "w", encoding="utf-8") as f:
        json.dump(info, f, indent=2)
    os.replace(scratch, path)  # a harness polling for the file never sees half of it


def main(argv=None):
    args = parse_args(argv)
    try:
        signer = (CollectionSigner(args.sign_prefix, args.sign_factor, args.sign_max_skew)
                  if args.sign_prefix is not None else None)
        scenario = Scenario.from_file(args.scenario) if args.scenario else Scenario()
    except (OSError, ValueError) as e:
        print(f"maker_service: {e}", file=sys.stderr)
        return 2
    names = [n.strip().lower() for n in args.server_names.split(",") if n.strip()]
    try:
        ca_cert, server_cert, server_key = ensure_certificates(args.cert_dir, names)
    except ValueError as e:
        print(f"maker_service: {e}", file=sys.stderr)
        return 2
    upload_dir = os.path.abspath(args.upload_dir or tempfile.mkdtemp(prefix="maker_uploads_"))
    os.makedirs(upload_dir, exist_ok=True)
    journal = Journal(args.journal, args.journal_body_limit)
    app = App(scenario, journal, os.path.abspath(args.docs) if args.docs else None,
              upload_dir, signer, args.verbose)

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(server_cert, server_key)
    servers = [LoopbackServer(args.http_port, app, "http"),
               LoopbackServer(args.https_port, app, "https", tls)]
    for server in servers:
        app.ports[server.scheme] = server.server_address[1]

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: app.stop_event.set())
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()

    info = {"pid": os.getpid(), "host": HOST, "http_port": app.ports["http"],
            "https_port": app.ports["https"], "http_base": f"http://{HOST}:{app.ports['http']}",
            "https_base": f"https://{HOST}:{app.ports['https']}", "ca_cert": ca_cert,
            "server_cert": server_cert, "journal": os.path.abspath(args.journal) if args.journal else None,
            "upload_dir": upload_dir}
    if args.ready_file:
        write_ready_file(args.ready_file, info)
    print(json.dumps(info), flush=True)

    while not app.stop_event.wait(0.5):
        pass
    for server in servers:
        server.shutdown()
        server.server_close()
    journal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
