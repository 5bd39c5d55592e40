#!/usr/bin/env bash
# A throw-away code-signing chain for tests of the signed build, made fresh on each call:
#   DIR/ca.pem       the root (what a verifier trusts)
#   DIR/chain.pem    the signing certificate, then the intermediate that issued it (VH_SIGN_CERT)
#   DIR/signer.key   the signing key, encrypted with $VH_SIGN_PASSWORD (VH_SIGN_KEY)
#   DIR/signer.p8    the same key unencrypted (PKCS#8), for loading onto a test token
#   DIR/other-ca.pem an unrelated root, which must not verify the signatures
#
#   VH_SIGN_PASSWORD=... make_test_ca.sh DIR
set -euo pipefail
dir="${1:?usage: make_test_ca.sh DIR}"
: "${VH_SIGN_PASSWORD:?set VH_SIGN_PASSWORD: the password of the signing key}"
mkdir -p "$dir"
cd "$dir"
rm -f ./*.pem ./*.key ./*.p8 ./*.ext ./*.csr ./*.srl

days=30
cat > ca.ext <<'X'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
X
cat > intermediate.ext <<'X'
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
X
cat > signer.ext <<'X'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
X

root() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days "$days" -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
issue() {  # name subject issuer extensions
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days "$days" \
    -extfile "$4" -out "$1.pem" 2>/dev/null
}

root ca "/O=VANTERHOLME test/CN=Throw-away test root"
root other-ca "/O=Somebody else/CN=Unrelated test root"
issue intermediate "/O=VANTERHOLME test/CN=Throw-away code-signing CA" ca intermediate.ext
issue signer "/O=VANTERHOLME test/CN=VANTERHOLME test publisher" intermediate signer.ext
cat signer.pem intermediate.pem > chain.pem
mv signer.key signer.p8
openssl pkcs8 -topk8 -in signer.p8 -v2 aes-256-cbc -passout env:VH_SIGN_PASSWORD -out signer.key
rm -f ./*.csr ./*.srl ./*.ext intermediate.key ca.key other-ca.key
