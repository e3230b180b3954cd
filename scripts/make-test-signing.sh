#!/usr/bin/env bash
# Test-signs an installer: maker-signed, other-publisher, unsigned and tampered copies and a maker-signed
# earlier version, with a test root CA and two code-signing certificates kept in the build tree and made
# only once. Further programs given are maker-signed into <output folder>/maker/ under their own names.
# Usage: make-test-signing.sh <installer.exe> <output folder> [program.exe ...]
set -euo pipefail
in=$1
out=$2
shift 2
programs=("$@")
keys=$out/keys
maker_subject="/C=CN/O=QXPlayer Technology Co., Ltd./CN=QXPlayer Technology Co., Ltd."
other_subject="/C=GB/O=Other Software Ltd./CN=Other Software Ltd."

mkdir -p "$keys"
chmod 700 "$keys"

# Reusing the CA and the keys keeps a rebuild to the four signatures.
if [ ! -f "$keys/ca.key" ] || [ ! -f "$keys/ca.pem" ]; then
  rm -f "$keys"/*.pem "$keys"/*.key
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -keyout "$keys/ca.key" -out "$keys/ca.pem" -subj "/CN=QXPlayer Test Root CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
fi

make_signer() {  # $1 = name, $2 = subject
  local name=$1 subject=$2 ext
  [ -f "$keys/$name.key" ] && [ -f "$keys/$name.pem" ] && return 0
  ext=$(mktemp)
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" > "$ext"
  openssl req -newkey rsa:2048 -nodes -keyout "$keys/$name.key" -out "$keys/$name.csr" -subj "$subject" \
    2>/dev/null
  openssl x509 -req -sha256 -days 3650 -in "$keys/$name.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$ext" -out "$keys/$name.pem" 2>/dev/null
  rm -f "$ext" "$keys/$name.csr"
  # The signature carries the whole chain, as a publisher's usually does.
  cat "$keys/$name.pem" "$keys/ca.pem" > "$keys/$name-chain.pem"
}
make_signer maker "$maker_subject"
make_signer other "$other_subject"
cp "$keys/ca.pem" "$out/ca.pem"

sign() {  # $1 = signer, $2 = output, $3 = input (the installer when not given)
  rm -f "$2"
  osslsigncode sign -certs "$keys/$1-chain.pem" -key "$keys/$1.key" -h sha256 -n "QXPlayer installer" \
    -in "${3:-$in}" -out "$2" >/dev/null
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A real installer is large: the stand-in carries about 9 MiB of fixed pseudo-random data after its
# sections (covered by the signature, as an installer's payload is), so that downloads of it take
# several segments of more than 4 MiB and a stop in the middle leaves parts worth resuming.
program_size=$(stat -c %s "$in")
python3 - "$in" "$tmp/payload.exe" <<'EOF'
import random, sys
data = open(sys.argv[1], "rb").read()
payload = random.Random(20261214).randbytes(9 * 1048576 + 4093 - len(data))
open(sys.argv[2], "wb").write(data + payload)
EOF
# An earlier version: the same program with another payload, signed by the maker just the same.
python3 - "$in" "$tmp/previous.exe" <<'EOF'
import random, sys
data = open(sys.argv[1], "rb").read()
payload = random.Random(20251214).randbytes(9 * 1048576 + 4093 - len(data))
open(sys.argv[2], "wb").write(data + payload)
EOF
sign maker "$tmp/qxinst_previous.exe" "$tmp/previous.exe"
in=$tmp/payload.exe
sign maker "$tmp/qxinst_signed.exe"
sign other "$tmp/qxinst_other.exe"
cp "$in" "$tmp/qxinst_unsigned.exe"
# Tampered: a signed copy with 16 bytes inverted in the middle of the program's own sections, which
# every verifier hashes (the signature itself is appended at the end).
cp "$tmp/qxinst_signed.exe" "$tmp/qxinst_tampered.exe"
python3 - "$tmp/qxinst_tampered.exe" "$program_size" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    middle = int(sys.argv[2]) // 2
    f.seek(middle)
    data = f.read(16)
    f.seek(middle)
    f.write(bytes(b ^ 0xFF for b in data))
EOF

# The copies must be what their names say before any test relies on them.
for good in signed other previous; do
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$tmp/qxinst_$good.exe" >/dev/null 2>&1 ||
    { echo "make-test-signing: qxinst_$good.exe does not verify" >&2; exit 1; }
done
for bad in unsigned tampered; do
  if osslsigncode verify -CAfile "$keys/ca.pem" -in "$tmp/qxinst_$bad.exe" >/dev/null 2>&1; then
    echo "make-test-signing: qxinst_$bad.exe verifies but must not" >&2
    exit 1
  fi
done
mkdir -p "$out/maker"
for program in ${programs[@]+"${programs[@]}"}; do
  name=$(basename "$program")
  sign maker "$tmp/maker-$name" "$program"
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$tmp/maker-$name" >/dev/null 2>&1 ||
    { echo "make-test-signing: $name does not verify" >&2; exit 1; }
  mv -f "$tmp/maker-$name" "$out/maker/$name"
done
mv -f "$tmp"/qxinst_*.exe "$out/"
