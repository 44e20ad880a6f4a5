#!/usr/bin/env bash
# Runs one whole update with the bundle on a machine that has what a Debian 12
# desktop has for X and no development packages: the bundle is unpacked into
# a demo game folder, the demo site is served by nginx on loopback, the
# updater runs under Xvfb and the closing question is answered Yes.
# Usage: scripts/check-bundle.sh dist/kalmoor-update-linux-x86_64.tar.gz
set -euo pipefail
tarball=$(readlink -f "$1")
cd "$(dirname "$0")/.."

# The desktop: X client libraries, OpenGL, fonts, keyboard maps, D-Bus, GLib.
desktop=(libx11-6 libx11-xcb1 libxcb1 libxcb-render0 libxcb-shm0 libxcb-randr0 libxcb-shape0 libxcb-sync1
  libxcb-xfixes0 libxcb-xinerama0 libxcb-xkb1 libxkbcommon0 libxkbcommon-x11-0 libgl1 libegl1 libopengl0
  libfontconfig1 libfreetype6 libpng16-16 libdbus-1-3 libglib2.0-0)
# The screen, the player's answer and the update site: not part of the desktop.
harness=(xvfb xauth xdotool nginx-light zip)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${desktop[@]}" "${harness[@]}" >/dev/null
# (git's libcurl3-gnutls is another library than the libcurl.so.4 we carry.)
if dpkg-query -W -f='${Package}\n' | grep -E -- '-dev$|^qt6|^libqt6|^libcurl4$|^libzip'; then
  echo "development packages, Qt, libcurl or libzip are installed; the check needs a machine without" >&2
  exit 1
fi

out=$(mktemp -d)
mkdir -p "$out"/{game,site,new,nginx,unpacked}
tar -xzf "$tarball" -C "$out/unpacked" --strip-components=1
scripts/demo-content.sh "$out" "$out/unpacked/Update"
tar -xzf "$tarball" -C "$out/game" --strip-components=1

echo "Libraries Update finds:"
ldd "$out/game/Update" | sed 's/^\s*/  /'
if ldd "$out/game/Update" | grep -q 'not found'; then
  echo "some libraries are missing" >&2
  exit 1
fi


cleanup() {
  [[ -n "${nginx_pid:-}" ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  return 0
}
trap cleanup EXIT

port=$((20000 + RANDOM % 20000))
sed -e "s|@PORT@|$port|g" -e "s|@SITE@|$out/site|g" -e "s|@PREFIX@|$out/nginx|g" \
  scripts/demo-nginx.conf >"$out/nginx/nginx.conf"
/usr/sbin/nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -e "$out/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
export KALMOOR_UPDATE_SITE=http://127.0.0.1:$port/update KALMOOR_MIRROR_SITE=http://127.0.0.1:$port/mirror

Xvfb :77 -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:77
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$out/game/Update" -update &
update_pid=$!
question=$(timeout 120 xdotool search --sync --name '^Question$' | head -n 1)
# With its window up, the running updater has loaded all it needs: every
# library the bundle carries must come from the bundle, also where the
# system has one, and the platform plugin too.
grep -o '/[^ ]*\.so[^ ]*$' "/proc/$update_pid/maps" | sort -u >"$out/loaded.txt"
echo "Libraries the running updater loaded:"
sed 's/^/  /' "$out/loaded.txt"
while read -r package library; do
  grep -qx "$out/game/lib/$library" "$out/loaded.txt" ||
    { echo "$library ($package) was not loaded from the bundle" >&2; exit 1; }
done <"$out/game/lib/PACKAGES.txt"
grep -qx "$out/game/plugins/platforms/libqxcb.so" "$out/loaded.txt"
xdotool windowactivate --sync "$question" 2>/dev/null || xdotool windowfocus --sync "$question"
xdotool key --window "$question" y
timeout 30 tail --pid="$update_pid" -f /dev/null
for _ in $(seq 50); do [[ -f "$out/game/game-started.txt" ]] && break; sleep 0.1; done

echo "Version.txt: $(cat "$out/game/Version.txt")"
echo "Game: $(cat "$out/game/game-started.txt")"
[[ "$(cat "$out/game/Version.txt")" == 1031 ]]
[[ -f "$out/game/data/maps/south.map" && ! -f "$out/game/Kalmoor-Update.zip" ]]
grep -q 'Kalmoor 1.0.3.1' "$out/game/game-started.txt"
echo "The bundle updated the game folder from 1.0.3.0 to 1.0.3.1."
