#!/usr/bin/env bash
# The publisher's side of signed updates, with Debian's minisign.
#
#   scripts/sign-update.sh keygen <folder> [--no-password]
#       Makes a key pair: <folder>/kalmoor-update.key (secret; keep it off the
#       build machine) and <folder>/kalmoor-update.pub, and prints the public
#       key line to build the updater with.
#   scripts/sign-update.sh sign <secret key> <archive> <version>
#       Writes <archive>.minisig, its trusted comment naming the version the
#       archive installs, e.g. 1031, as the updater requires.
set -euo pipefail

usage() {
  sed -n '3,11s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
command -v minisign >/dev/null || { echo "minisign is not installed (Debian package minisign)" >&2; exit 1; }

case "${1:-}" in
  keygen)
    [[ $# -ge 2 && $# -le 3 ]] || usage
    folder=$2
    password=()
    if [[ $# -eq 3 ]]; then
      [[ $3 == --no-password ]] || usage
      password=(-W)
    fi
    mkdir -p "$folder"
    minisign -G "${password[@]}" -p "$folder/kalmoor-update.pub" -s "$folder/kalmoor-update.key" >/dev/null
    echo "Public key line, for -DKALMOOR_UPDATE_PUBLIC_KEY=...:"
    tail -n 1 "$folder/kalmoor-update.pub"
    ;;
  sign)
    [[ $# -eq 4 ]] || usage
    key=$2 archive=$3 version=$4
    # The updater reads the version as it reads Version.txt; a plain number keeps that unambiguous.
    [[ $version =~ ^[0-9]+$ ]] || { echo "the version must be a number such as 1031" >&2; exit 2; }
    [[ -f $archive ]] || { echo "no such archive: $archive" >&2; exit 2; }
    minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
      -c "signature of $(basename "$archive")" -t "version=$version file:$(basename "$archive")" >/dev/null
    echo "Signed: $archive.minisig (version=$version)"
    ;;
  *) usage ;;
esac
