#!/usr/bin/env bash
# Builds every libFuzzer target in fuzz/ with clang, AddressSanitizer and UBSan,
# and runs each for a fixed time, one after the other.
# Usage: scripts/fuzz.sh [seconds per target, default 600]
# Corpora grow in build-fuzz/corpus/<target>; a finding is saved as
# build-fuzz/<target>-crash-... and ends the script with its failure.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
scripts/install-deps.sh build fuzz
cmake -S . -B build-fuzz -DKALMOOR_BUILD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for source in fuzz/*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

for name in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -artifact_prefix="build-fuzz/$name-" -print_final_stats=1)
  [[ -f fuzz/$name.dict ]] && options+=(-dict="fuzz/$name.dict")
  seeds=()
  [[ -d fuzz/seeds/$name ]] && seeds+=("fuzz/seeds/$name")
  echo "== $name for $seconds s"
  "build-fuzz/fuzz/fuzz_$name" "${options[@]}" "$corpus" "${seeds[@]}"
done
