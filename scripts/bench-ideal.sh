#!/usr/bin/env bash
# Prints the ideal fetch of an update of bench/game_generator.cpp, in bytes:
# its changed files other than the pak as `zip -6` deflates them, plus the
# changed pak bytes.
# Usage: scripts/bench-ideal.sh NEW_FOLDER CHANGES (the generator's output for it)
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: scripts/bench-ideal.sh NEW_FOLDER CHANGES" >&2; exit 2; }
folder=$1 changes=$2
pak_bytes=$(sed -n 's/^pak-bytes //p' "$changes")
changed=$(sed -n 's/^changed //p' "$changes" | grep -v '^Paks/' || true)
deflated=0
if [[ -n $changed ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kalmoor-bench-ideal.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  (cd "$folder" && xargs -d '\n' zip -q -6 "$scratch/changed.zip" <<<"$changed")
  deflated=$(unzip -v "$scratch/changed.zip" | awk '$2 ~ /^(Defl|Stored)/ {sum += $3} END {print sum + 0}')
fi
echo $((deflated + pak_bytes))
