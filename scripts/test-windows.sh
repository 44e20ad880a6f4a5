#!/usr/bin/env bash
# Cross-builds the layers that need neither Qt nor libcurl nor libzip for
# 64-bit Windows with mingw-w64, and runs their tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
jobs=$(nproc)
out=build-windows
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake

# GoogleTest from Debian's source package, built with the same toolchain.
if [[ ! -f $out/googletest-install/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B $out/googletest -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$out/googletest-install"
  cmake --build $out/googletest -j"$jobs"
  cmake --install $out/googletest
fi

cmake -S . -B $out/layers -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKALMOOR_OS_LAYERS_ONLY=ON \
  -DKALMOOR_BUILD_TESTS=ON -DGTest_DIR="$PWD/$out/googletest-install/lib/cmake/GTest"
cmake --build $out/layers -j"$jobs"

# A wine configuration of our own, beside the build; its first start takes a while.
export WINEPREFIX=$PWD/$out/wineprefix WINEDEBUG=-all
wine64=/usr/lib/wine/wine64
"$wine64" wineboot --init
ctest --test-dir $out/layers --output-on-failure -j"$jobs"
# Lets the wine server of that configuration end before we return.
/usr/lib/wine/wineserver --wait
