#!/usr/bin/env bash
# Cross-builds the project and its tests for 64-bit Windows with mingw-w64
# and runs the tests under wine64, in a wine configuration of its own
# (build-windows/wineprefix).
#
#   scripts/test-windows.sh [full]  the whole tree, against the libraries that
#                                   scripts/windows-deps.sh builds once per machine
#   scripts/test-windows.sh layers  only the layers that need neither Qt nor
#                                   libcurl nor libzip (file stream, named event,
#                                   program start, the installation's file-system
#                                   calls), eventctl and the tests' own processes,
#                                   sockets, server and nginx: no dependency build
#
# As on Linux, the tests start Linux's nginx, openssl, minisign and sh: under
# wine, a Windows program can start a Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-full}
case $mode in
  layers) options=(-DKALMOOR_OS_LAYERS_ONLY=ON) ;;
  full) options=() ;;
  *) echo "usage: $0 [layers|full]" >&2; exit 2 ;;
esac

scripts/install-deps.sh windows test
jobs=$(nproc)
out=build-windows
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
gcc=x86_64-w64-mingw32-g++-posix

# GoogleTest from Debian's source package, built with the same toolchain.
if [[ ! -f $out/googletest-install/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B $out/googletest -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$out/googletest-install"
  cmake --build $out/googletest -j"$jobs"
  cmake --install $out/googletest
fi

# Windows path of a Linux folder: wine's drive Z: is the root.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }

dll_folders=()
if [[ $mode == full ]]; then
  # Its progress shows on our standard error, written through it rather than
  # opened anew, which would empty a log file; its last line is the prefix.
  prefix=$(scripts/windows-deps.sh | tee >(cat >&2) | tail -n 1)
  options+=(-DCMAKE_PREFIX_PATH="$prefix")
  # Qt's DLLs and the MinGW runtime's, which the whole program shares with Qt.
  dll_folders=("$prefix/bin" "$(dirname "$($gcc -print-file-name=libstdc++-6.dll)")"
    "$(dirname "$($gcc -print-file-name=libwinpthread-1.dll)")")
fi

cmake -S . -B $out/$mode -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${options[@]}" \
  -DKALMOOR_BUILD_TESTS=ON -DGTest_DIR="$PWD/$out/googletest-install/lib/cmake/GTest"
cmake --build $out/$mode -j"$jobs"

# A wine configuration of our own, beside the build; its first start takes a while.
export WINEPREFIX=$PWD/$out/wineprefix WINEDEBUG=-all
# Wine names Linux files in the locale's character set: without UTF-8 (a bare
# machine has no locale set) no name outside ASCII can be made.
export LC_ALL=C.UTF-8
# Where the test programs find the DLLs they load.
WINEPATH=
for folder in "${dll_folders[@]}"; do
  WINEPATH+="$(windows_path "$folder");"
done
export WINEPATH
# Wine passes no QT_* variable on; WINEQT_* ones reach a program without the
# prefix. The Windows Qt has no offscreen platform: its minimal one draws
# nowhere either and needs no display.
export WINEQT_QPA_PLATFORM=minimal
# Ends that configuration's wine server, and with it every wine process, whatever happens.
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot --init
# The first window of a wine configuration starts its desktop process, which
# would hold that test's output open to the end: one window now, before the tests.
if [[ $mode == full ]]; then
  /usr/lib/wine/wine64 $out/$mode/tests/support/test_support.exe --gtest_filter='*.ClicksQueuedAnswerThenDefault' \
    </dev/null >/dev/null 2>&1
fi
started=$SECONDS
ctest --test-dir $out/$mode --output-on-failure -j"$jobs"
echo "The Windows tests ($mode) took $((SECONDS - started)) s under wine."
