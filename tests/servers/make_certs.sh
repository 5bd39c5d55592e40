#!/usr/bin/env bash
# Makes the certificates of the HTTPS test servers in OUT_DIR (a build-tree folder), once:
#   ca.pem                  test CA that the test bundle trusts
#   server.pem / .key       signed by it, for localhost and the test host name
#   other-ca.pem            a second CA that nobody trusts
#   untrusted.pem / .key    signed by the second CA, same names: must be refused
# Nothing here ever goes into the machine's trust store.
set -euo pipefail
out="$1"
host="${2:-updates.vanterholme.test}"
[ -f "$out/.certs-ready" ] && exit 0
mkdir -p "$out"
cd "$out"

make_ca() {  # name, subject
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
    -keyout "$1.key" -out "$1.pem" -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_leaf() {  # name, ca name
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "/CN=$host" 2>/dev/null
  cat > "$1.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:$host,IP:127.0.0.1
EXT
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days 3650 -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

make_ca ca "/CN=Vanterholme Test CA"
make_ca other-ca "/CN=Untrusted Test CA"
make_leaf server ca
make_leaf untrusted other-ca
touch .certs-ready
