#!/usr/bin/env bash
# Installs what is missing, builds the updater and runs one whole update of a
# demo game folder from a demo update site served by nginx on loopback.
# With no display it runs under Xvfb, answers the closing question as a player
# would and saves screenshots. Everything it makes lands in demo-out/.
# The demo publisher publishes the update with kalmoor-publish and the updater
# is built with the publisher's key, so it checks the signatures before it
# installs anything, and fetches only what the game folder lacks.
#
# `scripts/demo.sh windows` does the same with the Windows bundle unpacked into
# the game folder, under wine in a wine configuration of its own
# (demo-out/wineprefix). Its update also replaces Update.exe and Qt6Widgets.dll
# while they are in use; it then starts the updater a second time, which must
# leave nothing behind of the update.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
system=${1:-linux}
[[ $# -le 1 && ($system == linux || $system == windows) ]] || { echo "usage: scripts/demo.sh [windows]" >&2; exit 2; }

tasks=(build demo)
[[ $system == windows ]] && tasks+=(windows-demo)
scripts/install-deps.sh "${tasks[@]}"
out=$root/demo-out
rm -rf "$out"
mkdir -p "$out"/{game,site,new,nginx}

# A publisher would keep the secret key elsewhere; the demo makes one without a password.
scripts/sign-update.sh keygen "$out/publisher" --no-password >/dev/null
public_key=$(tail -n 1 "$out/publisher/kalmoor-update.pub")
echo "Demo publisher key: $public_key"
cmake -S . -B build -DKALMOOR_BUILD_TESTS=OFF -DKALMOOR_BUILD_BENCH=OFF \
  -DKALMOOR_UPDATE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build build --target kalmoor-publish -j"$(nproc)"
export KALMOOR_DEMO_PUBLISH="$root/build/tools/kalmoor-publish $out/publisher/kalmoor-update.key"
if [[ $system == windows ]]; then
  KALMOOR_UPDATE_PUBLIC_KEY="$public_key" scripts/bundle.sh windows
  # Built with the demo's key, the bundle belongs to the demo, not into dist/.
  mv dist/kalmoor-update-windows-x86_64.zip "$out/"
  scripts/demo-content.sh windows "$out" "$out/kalmoor-update-windows-x86_64.zip"
  # Qt's platform plugin must be the real windows one: nothing may pick another.
  unset WINEQT_QPA_PLATFORM
  export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
  # Debian keeps these out of PATH.
  wine64=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
  # Without wine's .NET and HTML engines, which would offer to download themselves.
  WINEDLLOVERRIDES='mscoree,mshtml=' "$wine64" wineboot --init >"$out/wineboot.log" 2>&1 ||
    { cat "$out/wineboot.log" >&2; exit 1; }
  # Made before there is a screen: its wine session, desktop included, ends
  # here, so that the updater's starts a desktop on the screen.
  "$wineserver" -k 2>/dev/null || true
  updater=("$wine64" "$out/game/Update.exe")
else
  cmake --build build --target Update -j"$(nproc)"
  scripts/demo-content.sh "$out"
  updater=("$out/game/Update")
fi

cleanup() {
  [[ $system == windows ]] && "$wineserver" -k 2>/dev/null || true
  [[ -n "${nginx_pid:-}" ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  return 0
}
trap cleanup EXIT

# The demo site, on a free loopback port.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  port=$((20000 + RANDOM % 20000))
  sed -e "s|@PORT@|$port|g" -e "s|@SITE@|$out/site|g" -e "s|@PREFIX@|$out/nginx|g" \
    scripts/demo-nginx.conf >"$out/nginx/nginx.conf"
  /usr/sbin/nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -e "$out/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break 2
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[[ -n "$nginx_pid" ]] || { echo "nginx did not start: $(cat "$out/nginx/error.log")" >&2; exit 1; }
export KALMOOR_UPDATE_SITE=http://127.0.0.1:$port/update KALMOOR_MIRROR_SITE=http://127.0.0.1:$port/mirror
echo "Demo update site: $KALMOOR_UPDATE_SITE"

# The game folder's files with their sums, as "sum  ./path" lines, leaving out
# what the game writes when it starts.
game_files() {
  (cd "$out/game" && find . -type f ! -name game-started.txt -exec md5sum {} + | sort -k2)
}
game_files >"$out/before.txt"
game_folders() {
  (cd "$out/game" && find . -mindepth 1 -type d | sort)
}
game_folders >"$out/before-folders.txt"

# Measure the updater's own run where GNU time is at hand.
measure=()
[[ -x /usr/bin/time ]] && measure=(/usr/bin/time -v -o "$out/update-time.txt")

# The id of the first window with this title, once it shows.
await_window() { # title seconds
  timeout "$2" xdotool search --sync --name "^$1\$" | head -n 1
}

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Starting the updater on your display; answer its question yourself."
  "${measure[@]}" "${updater[@]}" -update
else
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

  "${measure[@]}" "${updater[@]}" -update &
  update_pid=$!
  # (A first start under wine takes a while.)
  [[ -n $(await_window 'Kalmoor Update' 180) ]] || { echo "the updater's window did not show" >&2; exit 1; }
  sleep 0.1
  import -window root "$out/1-window.png"
  # The player reads the question and answers Yes.
  question=$(await_window Question 60)
  sleep 0.3
  import -window root "$out/2-question.png"
  xdotool windowactivate --sync "$question" 2>/dev/null || xdotool windowfocus --sync "$question"
  xdotool key --window "$question" y
  timeout 30 tail --pid="$update_pid" -f /dev/null
  wait "$update_pid" || true
  echo "Screenshots: $out/1-window.png $out/2-question.png"
fi

for _ in $(seq 50); do [[ -f "$out/game/game-started.txt" ]] && break; sleep 0.1; done
game_files >"$out/after.txt"
echo
echo "What the update changed in $out/game:"
diff "$out/before.txt" "$out/after.txt" | sed -n -e '/^> [0-9a-f]*  \.\/\.kalmoor-update-/d' -e 's/^> [0-9a-f]*  \.\//  /p' || true
[[ -f "$out/game/Kalmoor-Update.zip" ]] && echo "  (the archive is still there)"
# The hidden folder of an update, with what it keeps for the next start.
left=$(cd "$out/game" && find . -mindepth 1 -path './.kalmoor-update-*' | sort | sed 's|^\./|  |')
[[ -z $left ]] || echo "Left in the game folder for the next start:"$'\n'"$left"
if [[ -f "$out/game/game-started.txt" ]]; then
  echo "The game was started: $(cat "$out/game/game-started.txt")"
fi
echo "Requests the updater made (status, body bytes; signatures are checked before anything is installed):"
sed -n 's/.*"\(GET [^"]*\)" \([0-9]*\) \([0-9]*\) .*/  \1 \2 \3/p' "$out/nginx/access.log"
archive_size=$(stat -c %s "$out/site/update/kalmoor/Kalmoor-Update.zip")
fetched=$(awk '{ sum += $10 } END { print sum + 0 }' "$out/nginx/access.log")
echo "The run fetched $fetched bytes in all; the whole archive is $archive_size bytes."
if [[ -f "$out/update-time.txt" ]]; then
  grep -E 'Elapsed \(wall clock\)|Maximum resident' "$out/update-time.txt" | sed 's/^\s*/Update run: /'
fi
[[ $system == windows ]] || exit 0

# The second start: the window shows both versions equal, and whatever the
# update had to leave for it (the old copies of the files that were in use) is gone.
"$wineserver" --wait
echo
if [[ -z "${xvfb_pid:-}" ]]; then
  echo "Starting the updater again on your display; close it with Quit."
  "${updater[@]}"
else
  "${updater[@]}" &
  update_pid=$!
  window=$(await_window 'Kalmoor Update' 120)
  [[ -n $window ]] || { echo "the updater's window did not show on its second start" >&2; exit 1; }
  sleep 1
  import -window root "$out/3-second-start.png"
  # Quit, in the middle of its button.
  xdotool mousemove --window "$window" 125 84 click 1
  timeout 30 tail --pid="$update_pid" -f /dev/null
  wait "$update_pid" || true
  echo "Screenshot of the second start: $out/3-second-start.png"
fi
"$wineserver" --wait

# The old game with every file of the update over it, and nothing else.
(
  cd "$out/new" && find . -type f -exec md5sum {} +
  join -v 1 -1 2 -2 2 <(sort -k2 "$out/before.txt") <(cd "$out/new" && find . -type f -exec md5sum {} + | sort -k2) |
    awk '{print $2 "  " $1}'
) | sort -k2 >"$out/expected.txt"
(cd "$out/new" && find . -mindepth 1 -type d) | sed 's/^/folder  /' >>"$out/expected.txt"
sed 's/^/folder  /' "$out/before-folders.txt" >>"$out/expected.txt"
sort -u -k2 "$out/expected.txt" -o "$out/expected.txt"
{ game_files; game_folders | sed 's/^/folder  /'; } | sort -k2 >"$out/final.txt"
if diff "$out/expected.txt" "$out/final.txt" >"$out/final.diff"; then
  echo "After the second start $out/game holds the old game with the update's files over it, nothing else."
else
  echo "After the second start $out/game is not the old game with the update's files over it:" >&2
  sed -n -e 's/^< [^ ]*  \.\//  missing or other: /p' -e 's/^> [^ ]*  \.\//  left behind or other: /p' \
    "$out/final.diff" >&2
  exit 1
fi
