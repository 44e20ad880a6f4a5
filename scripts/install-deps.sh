#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those still missing.
# Usage: scripts/install-deps.sh build|test|demo|bench|fuzz|windows|windows-demo|bundle|icon ...
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev libcurl4-openssl-dev libzip-dev libisal-dev libbz2-dev libsodium-dev nettle-dev)
for task in "$@"; do
  case "$task" in
    build) ;;
    # clang checks the locking (scripts/test.sh builds build-tsa/ with it).
    test) packages+=(googletest libgtest-dev libgmock-dev zlib1g-dev nginx-light util-linux mount minisign openssl clang
      unzip python3) ;;
    demo) packages+=(nginx-light zip xvfb xauth xdotool imagemagick minisign) ;;
    bench) packages+=(unzip zip bc curl xvfb xauth minisign) ;;
    # libclang-rt-14-dev holds libFuzzer and the sanitizer runtimes of Debian's clang.
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The Windows builds: cross-built with mingw-w64, GoogleTest from its source package, run under wine;
    # scripts/windows-deps.sh builds Qt and the libraries from their source packages (dpkg-dev unpacks
    # them; libsodium and isa-l need the autotools, isa-l yasm, nettle m4; Qt runs the host's moc, uic and rcc);
    # zip packs the Windows bundle and osslsigncode signs it; the Windows suite's signing test
    # makes its certificate with openssl.
    windows) packages+=(g++-mingw-w64-x86-64-posix googletest wine64 dpkg-dev autoconf automake libtool yasm
      ninja-build qt6-base-dev-tools m4 zip osslsigncode openssl) ;;
    # The Windows demo: the bundle unpacked and run under wine, its stand-in game cross-built.
    windows-demo) packages+=(g++-mingw-w64-x86-64-posix wine64 unzip) ;;
    # app/resources/make-icon.sh draws the program icon and packs it.
    icon) packages+=(imagemagick icoutils) ;;
    *) echo "unknown task: $task" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# nginx is started by our own scripts and tests on a loopback port, never as a service.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
