#!/usr/bin/env bash
# Builds a release updater and runs the benchmarks: a whole update as a player
# runs it (window included, at loopback speed and at a player's 50 MB/s)
# against curl and Info-ZIP unzip; installing an archive against unzip; and
# downloading one against the curl command-line tool; what the signature
# check adds for a 1 GiB archive; and the cost of putting staged files on disk.
# Usage: scripts/bench.sh [runs [MB of game data]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
data=${2:-1000}

scripts/install-deps.sh build test bench
# The benchmarks share the tests' support library; only the targets below are built.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKALMOOR_BUILD_TESTS=ON -DKALMOOR_BUILD_BENCH=ON \
  -DKALMOOR_UPDATE_PUBLIC_KEY= >/dev/null
cmake --build build-release --target Update bench_update_run bench_zip_extract bench_download bench_signature bench_stage_sync \
  bench_resume -j"$(nproc)"

# The updater as it was before a download cut short was continued and installed
# files were compared, built the same way in a worktree of its own: the whole
# update's peer for "not slower than before".
peer_tree=${TMPDIR:-/tmp}/kalmoor-bench-peer-update
if [[ ! -e "$peer_tree/.git" ]]; then
  git worktree add --detach "$peer_tree" 'f2dbab9^' >/dev/null
fi
cmake -S "$peer_tree" -B "$peer_tree/build-release" -DCMAKE_BUILD_TYPE=Release -DKALMOOR_UPDATE_PUBLIC_KEY= >/dev/null
cmake --build "$peer_tree/build-release" --target Update -j"$(nproc)"
peer_update=$peer_tree/build-release/app/Update

# The updater needs a screen: without one, a virtual one.
if [[ -z "${DISPLAY:-}" ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  export DISPLAY=$display
  sleep 1
fi

build-release/bench/bench_update_run --runs "$runs" --data "$data" --peer-update "$peer_update"
build-release/bench/bench_update_run --runs "$runs" --data "$data" --rate 50 --peer-update "$peer_update"
build-release/bench/bench_update_run --runs "$runs" --data "$data" --same 95 --peer-update "$peer_update"
build-release/bench/bench_update_run --runs "$runs" --data "$data" --rate 125
build-release/bench/bench_resume --mb 512 --rate 50
build-release/bench/bench_zip_extract "$runs"
build-release/bench/bench_download "$runs"
build-release/bench/bench_signature "$runs"
build-release/bench/bench_stage_sync "$runs"
