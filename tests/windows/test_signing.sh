#!/usr/bin/env bash
# Signs copies of the given Windows programs and DLLs with the signing script
# the bundle uses, under a throw-away code-signing certificate, and checks
# that each verifies against that certificate and no other, and that an
# altered copy fails.
#   tests/windows/test_signing.sh SIGN-SCRIPT FILE...
set -euo pipefail
sign=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

certificate() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kalmoor test signer $1" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.pem" -out "$work/$1.pfx" -passout pass:"test $1"
}
certificate signer
certificate other

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
files=()
for file in "$@"; do
  cp "$file" "$work/"
  files+=("$work/$(basename "$file")")
done
# An unsigned file does not verify.
osslsigncode verify -CAfile "$work/signer.pem" -in "${files[0]}" >/dev/null 2>&1 &&
  fail "$(basename "${files[0]}") verifies before it is signed"

KALMOOR_SIGN_PASSWORD="test signer" "$sign" "$work/signer.pfx" "${files[@]}"
for file in "${files[@]}"; do
  name=$(basename "$file")
  if ! report=$(osslsigncode verify -CAfile "$work/signer.pem" -in "$file" 2>&1); then
    fail "$name does not verify: $report"
    continue
  fi
  grep -Eq '^Message digest algorithm *: SHA256' <<<"$report" || fail "$name is not signed with SHA-256"
  grep -q 'Subject: /CN=Kalmoor test signer signer' <<<"$report" || fail "$name names another signer"
  osslsigncode verify -CAfile "$work/other.pem" -in "$file" >/dev/null 2>&1 &&
    fail "$name verifies against another certificate"
  # One bit of its code flipped (the first section starts at 0x400 in every file here).
  cp "$file" "$work/altered"
  byte=$(od -An -tu1 -j $((0x600)) -N1 "$file")
  printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$work/altered" bs=1 seek=$((0x600)) conv=notrunc status=none
  cmp -s "$file" "$work/altered" && fail "$name was not altered"
  osslsigncode verify -CAfile "$work/signer.pem" -in "$work/altered" >/dev/null 2>&1 &&
    fail "$name verifies after one byte of it changed"
  echo "ok: $name"
done

# A wrong password signs nothing and leaves the file as it was.
cp "$1" "$work/unsigned"
cp "$work/unsigned" "$work/kept"
KALMOOR_SIGN_PASSWORD=wrong "$sign" "$work/signer.pfx" "$work/kept" >/dev/null 2>&1 &&
  fail "a wrong password signed"
cmp -s "$work/unsigned" "$work/kept" || fail "a failed signing changed the file"
[[ ! -e $work/kept.signed ]] || fail "a failed signing left its output behind"

[[ $failures -eq 0 ]] || { echo "$failures failures"; exit 1; }
echo "all signed and verified"
