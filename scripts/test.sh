#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# "scripts/test.sh sanitize" does the same in build-asan/, with AddressSanitizer
# and UndefinedBehaviorSanitizer: any finding fails its test.
# First the program (no tests) is compiled with clang in build-tsa/, whose
# thread-safety analysis fails the run when shared state is reached without
# the mutex that guards it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
options=()
if [[ "${1:-}" == sanitize ]]; then
  build=build-asan
  options=(-DKALMOOR_SANITIZE=ON)
fi
scripts/install-deps.sh build test
jobs=$(nproc)
cmake -S . -B build-tsa -DCMAKE_CXX_COMPILER=clang++ -DKALMOOR_THREAD_SAFETY=ON -DKALMOOR_BUILD_TESTS=OFF \
  -DKALMOOR_BUILD_BENCH=OFF -DKALMOOR_UPDATE_PUBLIC_KEY= >/dev/null
cmake --build build-tsa -j"$jobs"
# The tests describe a build without a publisher key; the demo leaves its own key in the cache.
cmake -S . -B "$build" -DKALMOOR_BUILD_TESTS=ON -DKALMOOR_BUILD_BENCH=OFF -DKALMOOR_UPDATE_PUBLIC_KEY= "${options[@]}"
cmake --build "$build" -j"$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$jobs"
