#!/usr/bin/env bash
# Builds a release updater with a benchmark publisher's key and runs
# bench_ranged_update: for each update of the seeded benchmark game, the
# bytes, requests, time, CPU and memory of an update that fetches only what
# changed, against one that takes the whole archive.
# Usage: scripts/bench-ranged.sh [--runs N] [--scale S] [--rate MB/s] [--max-ranges N]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test bench
build=build-bench-ranged
# The benchmark's own publisher, without a password; made once, kept with the build.
if [[ ! -f $build/publisher/kalmoor-update.key ]]; then
  scripts/sign-update.sh keygen "$build/publisher" --no-password >/dev/null
fi
public_key=$(tail -n 1 "$build/publisher/kalmoor-update.pub")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMOOR_BUILD_TESTS=ON -DKALMOOR_BUILD_BENCH=ON \
  -DKALMOOR_UPDATE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build "$build" --target bench_ranged_update -j"$(nproc)"

# The updater needs a screen: without one, a virtual one.
if [[ -z "${DISPLAY:-}" ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=$display
  sleep 1
fi

"$build/bench/bench_ranged_update" --key "$build/publisher/kalmoor-update.key" \
  --public-key "$build/publisher/kalmoor-update.pub" "$@"
