#!/usr/bin/env bash
# Signs Windows programs and DLLs in place with Authenticode (SHA-256), with
# the publisher's code-signing certificate and key in a PKCS#12 file:
#
#   scripts/sign-windows.sh CERT.pfx [--timestamp URL] FILE...
#
# The password comes from KALMOOR_SIGN_PASSWORD, else from a prompt; it
# never appears on a command line. With --timestamp, an RFC 3161 time-stamp
# server countersigns, so the signature stays valid after the certificate
# expires. scripts/bundle.sh windows --sign calls this.
set -euo pipefail
usage() { echo "usage: $0 CERT.pfx [--timestamp URL] FILE..." >&2; exit 2; }
[[ $# -ge 1 ]] || usage
pfx=$1
shift
timestamp=()
if [[ ${1:-} == --timestamp ]]; then
  [[ $# -ge 2 ]] || usage
  timestamp=(-ts "$2")
  shift 2
fi
[[ $# -ge 1 ]] || usage
[[ -f $pfx ]] || { echo "$pfx: no such certificate file" >&2; exit 1; }

if [[ -v KALMOOR_SIGN_PASSWORD ]]; then
  password=$KALMOOR_SIGN_PASSWORD
else
  read -r -s -p "Password of $pfx: " password </dev/tty
  echo >&2
fi
for file in "$@"; do
  signed=$file.signed
  rm -f "$signed"
  # The password reaches osslsigncode on its standard input.
  if ! output=$(printf '%s' "$password" | osslsigncode sign -pkcs12 "$pfx" -readpass /dev/stdin -h sha256 \
      -n "Kalmoor Update" "${timestamp[@]}" -in "$file" -out "$signed" 2>&1); then
    echo "$output" >&2
    rm -f "$signed"
    echo "Could not sign $file" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
