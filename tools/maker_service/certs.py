"""Makes the test root CA and the loopback server certificate with the openssl command-line tool."""

import fcntl
import os
import re
import secrets
import shutil
import subprocess
import tempfile

CA_CERT = "ca.pem"
CA_KEY = "ca.key"
SERVER_CERT = "server.pem"
SERVER_KEY = "server.key"
# The extra host names that the server certificate was made for, one a line.
SERVER_NAMES = "server.names"

# Windows' TLS stacks insist on a server-auth EKU and a subjectAltName; browsers
# also cap leaf lifetimes, hence 825 days.
_SERVER_EXT = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {alt_names}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _present(cert_dir, names):
    return all(os.path.isfile(os.path.join(cert_dir, name)) and os.path.getsize(os.path.join(cert_dir, name)) > 0
               for name in names)


def _names_text(names):
    return "".join(name + "\n" for name in names)


def _server_names(cert_dir):
    try:
        with open(os.path.join(cert_dir, SERVER_NAMES), encoding="ascii") as f:
            return f.read()
    except OSError:
        return ""


def alt_names(names):
    """The server certificate's subjectAltName: the loopback address and name, then the extra names."""
    for name in names:
        if not re.fullmatch(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*", name):
            raise ValueError(f"not a host name: {name!r}")
    return ", ".join(["IP:127.0.0.1", "DNS:localhost"] + [f"DNS:{name}" for name in names])


def ensure_certificates(cert_dir, names=()):
    """Returns (ca_cert, server_cert, server_key) paths, creating all four files when any is missing.

    names are host names that the server certificate must also carry (lower case); a server
    certificate made for other names is made again under the same root. Several servers may share
    one folder and start together, so creation is serialised by a lock file and each set is built
    in a scratch folder and moved in whole.
    """
    names = tuple(names)
    ext_text = _SERVER_EXT.format(alt_names=alt_names(names))
    cert_dir = os.path.abspath(cert_dir)
    os.makedirs(cert_dir, exist_ok=True)
    paths = tuple(os.path.join(cert_dir, n) for n in (CA_CERT, SERVER_CERT, SERVER_KEY))
    with open(os.path.join(cert_dir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root_kept = _present(cert_dir, (CA_CERT, CA_KEY))
        if root_kept and _present(cert_dir, (SERVER_CERT, SERVER_KEY)) and \
                _server_names(cert_dir) == _names_text(names):
            return paths
        with tempfile.TemporaryDirectory(dir=cert_dir) as work:
            if root_kept:
                for name in (CA_CERT, CA_KEY):
                    shutil.copyfile(os.path.join(cert_dir, name), os.path.join(work, name))
            else:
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
                ext.write(ext_text)
            _openssl("x509", "-req", "-sha256", "-days", "825", "-in", "server.csr",
                     "-CA", CA_CERT, "-CAkey", CA_KEY, "-set_serial", "0x" + secrets.token_hex(16),
                     "-extfile", "server.ext", "-out", SERVER_CERT, cwd=work)
            with open(os.path.join(work, SERVER_NAMES), "w", encoding="ascii") as f:
                f.write(_names_text(names))
            # The names last: a set stopped half-way is made again next time.
            for name in (CA_KEY, SERVER_KEY, SERVER_CERT, CA_CERT, SERVER_NAMES):
                os.replace(os.path.join(work, name), os.path.join(cert_dir, name))
        return paths
