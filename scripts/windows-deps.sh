#!/usr/bin/env bash
# Builds the libraries the Windows program links, once per machine, from
# Debian's own source packages with the project's mingw-w64 toolchain: Qt 6
# (shared: Core, Gui, Widgets and the Windows plugins), and static libcurl
# (Schannel), libzip (Windows crypto, bzip2), libsodium, nettle, isa-l, bzip2
# and zlib.
#
# The result is a prefix in a cache folder outside the checkout,
# ${KALMOOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmoor-windows-deps}/<key>:
# a copy of Qt's own prefix there (qt-<key>) with the small libraries built
# into it. Each key is made of the pinned source versions, the compilers and
# the steps that build it, so a change to a small library leaves Qt's prefix
# as it is. A prefix that exists is complete: it is installed beside it and
# renamed into place at the end, so an interrupted build leaves nothing that
# looks done. The last line printed is its path; a second call prints it at once.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."
root=$PWD
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# Pinned: the archive keeps only some versions (zlib's security update, for
# one, is listed but its files are gone), and the key must name what is built.
qt_source=qt6-base=6.4.2+dfsg-10
sources=(
  zlib=1:1.2.13.dfsg-1
  bzip2=1.0.8-5
  libsodium=1.0.18-1+deb12u1
  libisal=2.30.0-5
  curl=7.88.1-10+deb12u15
  libzip=1.7.3-1
  nettle=3.8.1-2
)
host=x86_64-w64-mingw32
jobs=$(nproc)

# Runs a command into the current step's log; on failure shows the log's end.
log=
logged() {
  "$@" >>"$log" 2>&1 || { tail -n 60 "$log" >&2; echo "failed: $* (log above)" >&2; exit 1; }
}
# Starts a step: fetches, unpacks and patches its source package into $src.
step() { # name=version
  local name=${1%%=*}
  echo "== $name ($((SECONDS - started)) s)"
  log=$work/$name.log
  mkdir -p "$work/src/$name"
  (cd "$work/src/$name" && logged apt-get source -qq "$1")
  src=$(find "$work/src/$name" -mindepth 1 -maxdepth 1 -type d)
  cd "$src"
}
# The CMake builds all take the same settings.
cmake_build() { # build [cmake options...]
  local build=$work/$1
  shift
  logged cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$staged" -DBUILD_SHARED_LIBS=OFF "$@"
  logged cmake --build "$build" -j"$jobs"
  logged env DESTDIR="$work/root" cmake --install "$build"
}

# Everything is configured for its final prefix ($prefix) and installed
# under $work/root (DESTDIR) into $staged, so that absolute paths in the
# installed files are right.
build_qt() {
  step "$qt_source"
  # Shared, with the host's moc, uic and rcc; only what a Widgets program
  # needs. Direct2D stays: the Windows platform plugin's DirectWrite font
  # database needs it to link. Qt's own zlib, libpng, PCRE2 and HarfBuzz are
  # built in, so no DLL of them travels.
  mkdir -p "$work/qt6-base"
  cd "$work/qt6-base"
  logged "$src/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
    -release -shared -nomake examples -nomake tests \
    -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -qt-doubleconversion -no-freetype \
    -no-icu -no-dbus -no-opengl -no-feature-vulkan -no-feature-tabletevent \
    -no-feature-network -no-feature-sql -no-feature-testlib -no-feature-printsupport \
    -no-feature-concurrent -no-feature-xml \
    -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake"
  logged cmake --build . -j"$jobs"
  logged env DESTDIR="$work/root" cmake --install .
}

build_libraries() {
  step "${sources[0]}" # zlib
  logged env CHOST=$host ./configure --static --prefix="$prefix"
  logged make -j"$jobs" libz.a
  logged make install DESTDIR="$work/root"

  step "${sources[1]}" # bzip2
  # The static library and its header; its Makefile installs nothing else
  # that a Windows build could use.
  logged make -j"$jobs" CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib libbz2.a
  install -D -m 644 bzlib.h "$staged/include/bzlib.h"
  install -D -m 644 libbz2.a "$staged/lib/libbz2.a"

  step "${sources[2]}" # libsodium
  # Static, so its users must define SODIUM_STATIC: its .pc file says so. The
  # stack protector is off as mingw-w64's C runtime lacks its support functions.
  logged env DO_NOT_UPDATE_CONFIG_SCRIPTS=1 ./autogen.sh
  logged ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-ssp
  logged make -j"$jobs"
  logged make install DESTDIR="$work/root"
  sed -i 's|^Cflags:.*|& -DSODIUM_STATIC|' "$staged/lib/pkgconfig/libsodium.pc"

  step "${sources[3]}" # libisal
  # The library alone, not the igzip tool; yasm assembles it, without the
  # AVX512 paths yasm does not know.
  logged ./autogen.sh
  logged ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static
  logged make -j"$jobs" libisal.la
  logged make install-libLTLIBRARIES install-pkgincludeHEADERS install-nobase_includeHEADERS \
    install-pkgconfigDATA DESTDIR="$work/root"

  step "${sources[4]}" # curl
  # HTTP and HTTPS over Schannel; the program asks for no compressed bodies,
  # so no zlib either.
  cmake_build curl -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF

  step "${sources[5]}" # libzip
  # bzip2 as on Linux, so that an archive installs on both systems or on
  # neither. Its CMake package leaves ZLIB::ZLIB and BZip2::BZip2 for its
  # users to define.
  cmake_build libzip -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_INCLUDE_DIR="$staged/include" -DZLIB_LIBRARY="$staged/lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$staged/include" -DBZIP2_LIBRARY_RELEASE="$staged/lib/libbz2.a"

  step "${sources[6]}" # nettle
  # For SHA-256 alone: without the public-key half, which would need GMP. The
  # fat build picks the processor's SHA instructions when the program starts.
  logged ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --enable-fat \
    --disable-public-key --disable-documentation
  logged make -j"$jobs" libnettle.a
  logged make install-headers install-static install-pkgconfig DESTDIR="$work/root"
}

# Checks a staged prefix and renames it into place.
finish() {
  echo "== checking ($((SECONDS - started)) s)"
  cd "$root"
  # pkg-config files name their own folder, so that the prefix can be moved.
  if [[ -d $staged/lib/pkgconfig ]]; then
    find "$staged/lib/pkgconfig" -name '*.pc' -exec sed -i "s|$prefix|\${pcfiledir}/../..|g" {} +
  fi
  # A library found by the next one's build must be named by the final prefix.
  if grep -rIl --fixed-strings "$work/root" "$staged" >&2; then
    echo "These files name the folder the libraries were installed into while building" >&2
    exit 1
  fi
  mv -T "$staged" "$prefix"
  echo "Built $(basename "$prefix") in $((SECONDS - started)) s: $(du -sh "$prefix" | cut -f1)"
}

scripts/install-deps.sh windows
# The cross compilers, the Windows headers and the host Qt whose tools the Qt build runs.
tools=$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools)
# Each key covers the steps that build its prefix as bash reads them (so
# comments do not count), the tools and the toolchain.
qt_key=$( {
  echo "$qt_source"
  echo "$tools"
  declare -f logged step build_qt finish
  sha256sum <"$toolchain"
} | sha256sum | cut -c1-16)
key=$( {
  echo "$qt_key"
  printf '%s\n' "${sources[@]}"
  echo "$tools"
  declare -f logged step cmake_build build_libraries finish
  sha256sum <"$toolchain"
} | sha256sum | cut -c1-16)
cache=${KALMOOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmoor-windows-deps}
qt_prefix=$cache/qt-$qt_key
if [[ -d $cache/$key ]]; then
  echo "$cache/$key"
  exit 0
fi

mkdir -p "$cache"
# One build at a time; a second caller waits and then finds the prefix.
exec 9>"$cache/.lock"
flock 9
if [[ -d $cache/$key ]]; then
  echo "$cache/$key"
  exit 0
fi
# Holding the lock, any build folder left here is that of a killed build.
rm -rf "$cache"/.building-*
work=$(mktemp -d "$cache/.building-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
mkdir -p "$work/src"
started=$SECONDS

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

# apt-get source needs deb-src entries: the twins of the Debian archive's deb
# entries this machine already uses.
has_sources() {
  local source name version
  for source in "$qt_source" "${sources[@]}"; do
    name=${source%%=*} version=${source#*=}
    apt-cache showsrc --only-source "$name" 2>/dev/null | grep -xF "Version: $version" >/dev/null || return 1
  done
}
if ! has_sources; then
  twins=/etc/apt/sources.list.d/kalmoor-deb-src
  for file in /etc/apt/sources.list.d/*.sources; do
    if [[ -f $file && $file != "$twins.sources" ]]; then
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb( |\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
    fi
  done | "${sudo[@]}" tee "$twins.sources" >/dev/null
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [[ -f $file && $file != "$twins.list" ]]; then
      sed -n 's/^deb\(\s.*debian\)/deb-src\1/p' "$file"
    fi
  done | "${sudo[@]}" tee "$twins.list" >/dev/null
  echo "Added $twins.sources and .list; updating the package lists"
  "${sudo[@]}" apt-get update -qq
  if ! has_sources; then
    echo "The archive lacks one of: $qt_source ${sources[*]}; pin versions it has (apt-cache showsrc NAME)" >&2
    exit 1
  fi
fi

# Qt first, under a key of its own, as it takes most of the time.
if [[ ! -d $qt_prefix ]]; then
  prefix=$qt_prefix staged=$work/root$qt_prefix
  mkdir -p "$staged"
  build_qt
  finish
fi
# Then a copy of it, the small libraries built into it. The few files of Qt
# that name its prefix (qmake's target_qt.conf, Qt's internal build
# settings) keep naming Qt's own, which stays beside it; Qt's CMake packages
# and DLLs find their files relative to themselves.
prefix=$cache/$key staged=$work/root$cache/$key
mkdir -p "$(dirname "$staged")"
cp -a "$qt_prefix" "$staged"
build_libraries
finish
echo "$prefix"
