"""Makes the test root CA and the loopback server certificate with the openssl command-line tool."""

import fcntl
import os
import secrets
import subprocess
import tempfile

CA_CERT = "ca.pem"
CA_KEY = "ca.key"
SERVER_CERT = "server.pem"
SERVER_KEY = "server.key"

# Windows' TLS stacks insist on a server-auth EKU and a subjectAltName; browsers
# also cap leaf lifetimes, hence 825 days.
_SERVER_EXT = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _complete(cert_dir):
    return all(os.path.isfile(os.path.join(cert_dir, name)) and os.path.getsize(os.path.join(cert_dir, name)) > 0
               for name in (CA_CERT, CA_KEY, SERVER_CERT, SERVER_KEY))


def ensure_certificates(cert_dir):
    """Returns (ca_cert, server_cert, server_key) paths, creating all four files when any is missing.

    Several servers may share one folder and start together, so creation is serialised by a
    lock file and each set is built in a scratch folder and moved in whole.
    """
    cert_dir = os.path.abspath(cert_dir)
    os.makedirs(cert_dir, exist_ok=True)
    paths = tuple(os.path.join(cert_dir, n) for n in (CA_CERT, SERVER_CERT, SERVER_KEY))
    with open(os.path.join(cert_dir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if _complete(cert_dir):
            return paths
        with tempfile.TemporaryDirectory(dir=cert_dir) as work:
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                     "-keyout", CA_KEY, "-out", CA_CERT,
                     "-subj", "/O=QX loopback test/CN=QX Loopback Test Root CA",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                     "-addext", "subjectKeyIdentifier=hash", cwd=work)
            _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256",
                     "-keyout", SERVER_KEY, "-out", "server.csr",
                     "-subj", "/O=QX loopback test/CN=127.0.0.1", cwd=work)
            with open(os.path.join(work, "server.ext"), "w") as ext:
                ext.write(_SERVER_EXT)
            _openssl("x509", "-req", "-sha256", "-days", "825", "-in", "server.csr",
                     "-CA", CA_CERT, "-CAkey", CA_KEY, "-set_serial", "0x" + secrets.token_hex(16),
                     "-extfile", "server.ext", "-out", SERVER_CERT, cwd=work)
            for name in (CA_KEY, SERVER_KEY, SERVER_CERT, CA_CERT):
                os.replace(os.path.join(work, name), os.path.join(cert_dir, name))
        return paths
