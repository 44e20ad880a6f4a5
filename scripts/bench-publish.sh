#!/usr/bin/env bash
# Times kalmoor-publish against `zip -r -6` on a seeded benchmark game, and
# prints the archive's growth against plain deflate and, for the three
# updates of bench/game_generator.cpp, what the --from report plans to fetch
# against the ideal (the changed files deflated, plus the changed pak bytes).
# Usage: scripts/bench-publish.sh [scale, default 1 (about 970 MB)]
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
seed=26

scripts/install-deps.sh build test bench
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKALMOOR_BUILD_TESTS=ON -DKALMOOR_BUILD_BENCH=ON \
  -DKALMOOR_UPDATE_PUBLIC_KEY= >/dev/null
cmake --build build-release --target kalmoor-publish bench_game_generator -j"$(nproc)" >/dev/null
publish=$PWD/build-release/tools/kalmoor-publish
generate=$PWD/build-release/bench/bench_game_generator

work=$(mktemp -d "${TMPDIR:-/tmp}/kalmoor-bench-publish.XXXXXX")
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/key.pub" -s "$work/key" >/dev/null

"$generate" $seed "$work/old" "$scale" >/dev/null
for update in i ii iii; do
  "$generate" $seed "$work/$update" "$scale" $update >"$work/$update.changes"
  printf 1031 >"$work/$update/Version.txt"
done
printf 1031 >"$work/old/Version.txt"
echo "game: $(du -sb "$work/old" | cut -f1) bytes in $(find "$work/old" -type f | wc -l) files"

seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null; echo "$EPOCHREALTIME - $start" | bc; }
zip_time=$(cd "$work/old" && seconds zip -q -r -6 "$work/plain.zip" .)
publish_time=$(seconds "$publish" --version 1031 --key "$work/key" "$work/old" "$work/site-old")
echo "zip -r -6: ${zip_time} s, $(stat -c %s "$work/plain.zip") bytes"
echo "kalmoor-publish: ${publish_time} s, $(stat -c %s "$work/site-old/mirror/download/Kalmoor-Update.zip") bytes"

printf '%-5s %12s %12s %7s %9s %17s\n' update ideal planned ratio requests "one-range requests"
for update in i ii iii; do
  report=$("$publish" --version 1031 --key "$work/key" --from "$work/old" "$work/$update" "$work/site-$update")
  [[ $update == i ]] && grep '^Archive growth' <<<"$report"
  line=$(grep '^A player of ' <<<"$report")
  planned=$(sed -E 's/.* fetches ([0-9]+) bytes.*/\1/' <<<"$line")
  requests=$(sed -E 's/.* in ([0-9]+) requests.*/\1/' <<<"$line")
  single=$(sed -E 's/.*\(([0-9]+) with one range.*/\1/' <<<"$line")
  ideal=$(scripts/bench-ideal.sh "$work/$update" "$work/$update.changes")
  printf '%-5s %12d %12d %7.3f %9d %17d\n' "$update" "$ideal" "$planned" "$(echo "$planned / $ideal" | bc -l)" \
    "$requests" "$single"
done
