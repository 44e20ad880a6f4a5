#!/usr/bin/env bash
# Builds and runs the benchmarks: installing an archive against Info-ZIP unzip,
# downloading one against the curl command-line tool, and the cost of putting
# staged files on disk.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test bench
cmake -S . -B build -DKALMOOR_BUILD_BENCH=ON >/dev/null
cmake --build build --target bench_zip_extract bench_download bench_stage_sync -j"$(nproc)"
build/bench/bench_zip_extract "${1:-5}"
build/bench/bench_download "${1:-5}"
build/bench/bench_stage_sync "${1:-5}"
