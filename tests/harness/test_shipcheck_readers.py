"""The shipcheck's readers: the host names that a build was made with, and what one whole job left in
the stand-in service's and the stand-in programs' journals."""

import json
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import release_hosts  # noqa: E402
import shipcheck_records  # noqa: E402

SOURCE = '''
#ifndef QX_HOST_RESOURCE
#define QX_HOST_RESOURCE L"https://res.qxplayer.example"
#endif
#ifndef QX_HOST_DOWNLOAD
#define QX_HOST_DOWNLOAD L"https://dl.qxplayer.example"
#endif
#ifndef QX_HOST_WEB_MAINLAND
#define QX_HOST_WEB_MAINLAND L"http://www.qxplayer.example"
#endif
'''


class ReleaseHosts(unittest.TestCase):
    def test_defaults_cache_values_and_repeats(self):
        cases = [
            ("defaults", "", [("QX_HOST_RESOURCE", "https", "res.qxplayer.example", 443),
                              ("QX_HOST_DOWNLOAD", "https", "dl.qxplayer.example", 443),
                              ("QX_HOST_WEB_MAINLAND", "http", "www.qxplayer.example", 80)]),
            ("a cache value wins; an empty one does not",
             "QX_HOST_DOWNLOAD:STRING=https://Files.Example.COM:8443\nQX_HOST_RESOURCE:STRING=\n",
             [("QX_HOST_RESOURCE", "https", "res.qxplayer.example", 443),
              ("QX_HOST_DOWNLOAD", "https", "files.example.com", 8443),
              ("QX_HOST_WEB_MAINLAND", "http", "www.qxplayer.example", 80)]),
            ("a host of two services, once",
             "QX_HOST_DOWNLOAD:STRING=https://res.qxplayer.example\n",
             [("QX_HOST_RESOURCE", "https", "res.qxplayer.example", 443),
              ("QX_HOST_WEB_MAINLAND", "http", "www.qxplayer.example", 80)]),
            ("a cache entry the source does not know is no service", "QX_HOST_OTHER:STRING=https://x.example\n",
             [("QX_HOST_RESOURCE", "https", "res.qxplayer.example", 443),
              ("QX_HOST_DOWNLOAD", "https", "dl.qxplayer.example", 443),
              ("QX_HOST_WEB_MAINLAND", "http", "www.qxplayer.example", 80)]),
        ]
        for what, cache, expected in cases:
            with self.subTest(what):
                self.assertEqual(release_hosts.hosts(SOURCE, cache), expected)

    def test_an_address_that_is_no_service_is_refused(self):
        for bad in ("ftp://x.example", "https://", "res.qxplayer.example"):
            with self.subTest(bad), self.assertRaises(ValueError):
                release_hosts.hosts(SOURCE, f"QX_HOST_DOWNLOAD:STRING={bad}\n")

    def test_the_real_source_names_every_service(self):
        with open(os.path.join(ROOT, "net", "ServiceAddresses.cpp"), encoding="utf-8") as f:
            rows = release_hosts.hosts(f.read(), "")
        self.assertEqual(len({r[0] for r in rows}), 10)


def request(host, scheme="https", path="/qx/tolmiraex", method="GET"):
    return {"scheme": scheme, "method": method, "path": path, "headers": [["Host", host], ["Accept", "*/*"]]}


class ShipcheckRecords(unittest.TestCase):
    EXPECTED = {"res.qxplayer.example": "https", "dl.qxplayer.example": "https", "www.qxplayer.example": "http"}

    def test_requests_under_other_names_or_schemes_are_named(self):
        installer = shipcheck_records.INSTALLER_PATH
        cases = [
            ("all under release names", [request("res.qxplayer.example"),
                                         request("dl.qxplayer.example:443", path=installer),
                                         request("DL.qxplayer.example", path=installer + "?x=1", method="HEAD")],
             "dl.qxplayer.example(https) res.qxplayer.example(https)", [], 2),
            ("a loopback address", [request("127.0.0.1:443")], "127.0.0.1(https)",
             ["https://127.0.0.1/qx/tolmiraex"], 0),
            ("the wrong scheme", [request("res.qxplayer.example", scheme="http")], "res.qxplayer.example(http)",
             ["http://res.qxplayer.example/qx/tolmiraex"], 0),
            ("no host header", [{"scheme": "https", "method": "GET", "path": "/", "headers": []}], "(https)",
             ["https://?/"], 0),
            ("a POST to the installer's path is no download", [request("dl.qxplayer.example", path=installer,
                                                                       method="POST")],
             "dl.qxplayer.example(https)", [], 0),
        ]
        for what, entries, shown, wrong, installers in cases:
            with self.subTest(what):
                self.assertEqual(shipcheck_records.service_facts(entries, self.EXPECTED), (shown, wrong, installers))

    def test_installer_runs_and_emulator_starts_from_the_standins_journal(self):
        records = [
            {"program": "qxinst_0900020302.exe", "pid": 10, "event": "start", "cmdline": "q -silence"},
            {"program": "qxinst_0900020302.exe", "pid": 10, "event": "exit"},
            {"program": "ruvarevo.exe", "pid": 11, "event": "start"},
            {"program": "ruvarevo.exe", "pid": 11, "event": "exit"},
            {"program": "wjconsole.exe", "pid": 12, "event": "start"},
        ]
        self.assertEqual(shipcheck_records.standin_facts(records), (1, "q -silence", 1))
        self.assertEqual(shipcheck_records.standin_facts([]), (0, "", 0))

    def test_main_skips_earlier_runs_and_reads_a_missing_journal_as_empty(self):
        with tempfile.TemporaryDirectory() as d:
            journal = os.path.join(d, "service.jsonl")
            with open(journal, "w", encoding="utf-8") as f:
                f.write(json.dumps(request("127.0.0.1")) + "\n" + json.dumps(request("res.qxplayer.example")) + "\n")
            out = os.path.join(d, "out.txt")
            with open(out, "w", encoding="utf-8") as sys.stdout:
                try:
                    shipcheck_records.main(["--service", journal, "--service-from", "1", "--standins",
                                            os.path.join(d, "none.jsonl"), "--host", "https:res.qxplayer.example"])
                finally:
                    sys.stdout = sys.__stdout__
            with open(out, encoding="utf-8") as f:
                text = f.read()
        self.assertIn("seen_hosts='res.qxplayer.example(https)'", text)
        self.assertIn("wrong_count=0", text)
        self.assertIn("installer_runs=0", text)


if __name__ == "__main__":
    unittest.main()
