#!/usr/bin/env bash
# Builds a Release Update and packs it with what it loads.
#
# scripts/bundle.sh: dist/kalmoor-update-linux-x86_64/, a folder to copy into
# the game's install folder, plus a .tar.gz of it: Update, the libraries it
# needs that a player's desktop may lack in lib/ (found through the RPATH
# $ORIGIN/lib), Qt's xcb platform plugin and a qt.conf that points Qt at it.
#
# scripts/bundle.sh windows: cross-built with mingw-w64 against
# scripts/windows-deps.sh's prefix, dist/kalmoor-update-windows-x86_64.zip to
# unpack into the game's folder: Update.exe, the DLLs it and Qt's Windows
# platform and style plugins load, the plugins in platforms/ and styles/
# beside it (Qt looks for plugins beside the program); and dist/eventctl.exe.
# With --sign CERT.pfx (and --timestamp URL), every program and DLL in them is
# signed by scripts/sign-windows.sh, which takes the password from
# KALMOOR_SIGN_PASSWORD or asks for it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage() { echo "usage: $0 [windows [--sign CERT.pfx [--timestamp URL]]]" >&2; exit 2; }
target=${1:-linux}
[[ $target == linux || $target == windows ]] || usage
shift $(($# > 0 ? 1 : 0))
sign=()
if [[ $target == windows && ${1:-} == --sign ]]; then
  [[ $# -ge 2 ]] || usage
  sign=("$(readlink -f "$2")")
  shift 2
  if [[ ${1:-} == --timestamp ]]; then
    [[ $# -ge 2 ]] || usage
    sign+=(--timestamp "$2")
    shift 2
  fi
  [[ -f ${sign[0]} ]] || { echo "${sign[0]}: no such certificate file" >&2; exit 1; }
fi
[[ $# -eq 0 ]] || usage

# The publisher's key and sites, when given in the environment, are built in.
settings=("-DKALMOOR_UPDATE_PUBLIC_KEY=${KALMOOR_UPDATE_PUBLIC_KEY:-}")
for site in KALMOOR_UPDATE_SITE KALMOOR_MIRROR_SITE; do
  [[ -z "${!site:-}" ]] || settings+=("-D$site=${!site}")
done

if [[ $target == windows ]]; then
  scripts/install-deps.sh windows
  prefix=$(scripts/windows-deps.sh | tee >(cat >&2) | tail -n 1)
  build=$root/build-bundle-windows
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DKALMOOR_BUILD_TESTS=OFF -DKALMOOR_BUILD_BENCH=OFF \
    "${settings[@]}" >/dev/null
  cmake --build "$build" --target Update eventctl -j"$(nproc)"

  name=kalmoor-update-windows-x86_64
  dist=$root/dist
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  mkdir -p "$dist" "$stage/platforms" "$stage/styles"
  strip=(x86_64-w64-mingw32-strip --strip-unneeded)
  "${strip[@]}" -o "$stage/Update.exe" "$build/app/Update.exe"
  "${strip[@]}" -o "$stage/platforms/qwindows.dll" "$prefix/plugins/platforms/qwindows.dll"
  "${strip[@]}" -o "$stage/styles/qwindowsvistastyle.dll" "$prefix/plugins/styles/qwindowsvistastyle.dll"

  # The DLLs these load, and theirs in turn, from Qt's prefix or the MinGW
  # runtime; any other DLL must be one that Windows has: wine's copy of
  # Windows stands for it, and API set names (api-ms-win-*) Windows resolves
  # itself.
  runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  search=("$prefix/bin" "$runtime" /usr/x86_64-w64-mingw32/lib)
  system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  pending=("$stage/Update.exe" "$stage/platforms/qwindows.dll" "$stage/styles/qwindowsvistastyle.dll")
  while [[ ${#pending[@]} -gt 0 ]]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r dll; do
      [[ -e $stage/$dll ]] && continue
      found=
      for folder in "${search[@]}"; do
        [[ -f $folder/$dll ]] && { found=$folder/$dll; break; }
      done
      if [[ -n $found ]]; then
        "${strip[@]}" -o "$stage/$dll" "$found"
        pending+=("$stage/$dll")
      # api-ms-*/ext-ms-* name API sets, which Windows' loader (and wine's) resolves itself.
      elif [[ ! -f $system/${dll,,} && ! ${dll,,} =~ ^(api|ext)-ms- ]]; then
        echo "$(basename "$file") loads $dll, which is neither built here nor part of Windows" >&2
        exit 1
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done

  "${strip[@]}" -o "$stage/eventctl.exe" "$build/tools/eventctl.exe"
  if [[ ${#sign[@]} -gt 0 ]]; then
    mapfile -t binaries < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) | sort)
    scripts/sign-windows.sh "${sign[@]}" "${binaries[@]}"
    echo "Signed ${#binaries[@]} files"
  fi
  mv "$stage/eventctl.exe" "$dist/eventctl.exe"

  rm -f "$dist/$name.zip"
  (cd "$stage" && zip -q -r -X "$dist/$name.zip" .)
  echo "$dist/$name.zip: $(du -h "$dist/$name.zip" | cut -f1), unpacked $(du -sh "$stage" | cut -f1):"
  (cd "$stage" && find . -type f | sort | sed 's|^\./|  |')
  exit 0
fi

scripts/install-deps.sh build
build=$root/build-bundle
# DT_RPATH, not RUNPATH: it also serves the libraries' own dependencies and
# the plugin Qt loads.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALMOOR_BUILD_TESTS=OFF -DKALMOOR_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN/lib' \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--disable-new-dtags "${settings[@]}" >/dev/null
cmake --build "$build" --target Update -j"$(nproc)"

name=kalmoor-update-linux-x86_64
dist=$root/dist/$name
rm -rf "$dist" "$root/dist/$name.tar.gz"
mkdir -p "$dist/lib" "$dist/plugins/platforms"
install -m 755 -s "$build/app/Update" "$dist/Update"
plugins=$(cmake -LA -N "$build" | sed -n 's|^Qt6_DIR:PATH=\(.*\)/cmake/Qt6$|\1/qt6/plugins|p')
install -m 644 "$plugins/platforms/libqxcb.so" "$dist/plugins/platforms/"
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$dist/qt.conf"

# Packages every Debian 12 desktop with X has: the C and C++ runtimes, X and
# its protocol libraries, OpenGL, fonts, keyboard maps, D-Bus and GLib, and
# what the base system brings. Libraries of any other package travel along.
desktop='^(libc6|libstdc\+\+6|libgcc-s1|zlib1g|libx11-6|libx11-xcb1|libxau6|libxdmcp6|libxcb1|libxcb-(render0|shm0|randr0|shape0|sync1|xfixes0|xinerama0|xkb1|glx0|present0|dri3-0|dri2-0|xinput0)|libxkbcommon0|libxkbcommon-x11-0|libgl1|libegl1|libglx0|libopengl0|libglvnd0|libfontconfig1|libfreetype6|libpng16-16|libexpat1|libbrotli1|libbz2-1.0|libdbus-1-3|libglib2.0-0|libsystemd0|libzstd1|liblzma5|liblz4-1|libgcrypt20|libgpg-error0|libcap2|libpcre2-8-0|libffi8|libmount1|libblkid1|libselinux1|libuuid1|libmd0|libbsd0|libgmp10|libgnutls30|libhogweed6|libnettle8|libidn2-0|libunistring2|libp11-kit0|libtasn1-6|libcom-err2|libkeyutils1):'
package_of() { # library path
  local real
  real=$(readlink -f "$1")
  dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || dpkg -S "/usr$real" 2>/dev/null || true
}
ldd "$dist/Update" "$dist/plugins/platforms/libqxcb.so" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | sort -u |
  while read -r library; do
    package=$(package_of "$library" | head -n 1 | cut -d: -f1)
    [[ -n "$package" ]] || { echo "no package owns $library" >&2; exit 1; }
    if [[ ! "$package:" =~ $desktop ]]; then
      cp -L "$library" "$dist/lib/"
      echo "$package $(basename "$library")" >>"$root/dist/$name.libraries"
    fi
  done
mv "$root/dist/$name.libraries" "$dist/lib/PACKAGES.txt" 2>/dev/null || true
sort -o "$dist/lib/PACKAGES.txt" "$dist/lib/PACKAGES.txt"

tar -C "$root/dist" -czf "$root/dist/$name.tar.gz" "$name"
echo "$dist: $(du -sh "$dist" | cut -f1); $root/dist/$name.tar.gz: $(du -h "$root/dist/$name.tar.gz" | cut -f1)"
echo "Libraries carried ($(wc -l <"$dist/lib/PACKAGES.txt")), by package: see $dist/lib/PACKAGES.txt"
