#!/usr/bin/env bash
# Installs what is missing, builds the updater and runs one whole update of a
# demo game folder from a demo update site served by nginx on loopback.
# With no display it runs under Xvfb, answers the closing question as a player
# would and saves screenshots. Everything it makes lands in demo-out/.
# The demo publisher signs the update and the updater is built with the
# publisher's key, so it installs the update only after checking the signature.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh build demo
out=$root/demo-out
rm -rf "$out"
mkdir -p "$out"/{game,site,new,nginx}

# A publisher would keep the secret key elsewhere; the demo makes one without a password.
scripts/sign-update.sh keygen "$out/publisher" --no-password >/dev/null
public_key=$(tail -n 1 "$out/publisher/kalmoor-update.pub")
echo "Demo publisher key: $public_key"
cmake -S . -B build -DKALMOOR_BUILD_TESTS=OFF -DKALMOOR_BUILD_BENCH=OFF \
  -DKALMOOR_UPDATE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build build --target Update -j"$(nproc)"

scripts/demo-content.sh "$out"
for copy in kalmoor download; do
  scripts/sign-update.sh sign "$out/publisher/kalmoor-update.key" "$out/site/$copy/Kalmoor-Update.zip" 1031
done

cleanup() {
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
export KALMOOR_UPDATE_SITE=http://127.0.0.1:$port KALMOOR_MIRROR_SITE=http://127.0.0.1:$port
echo "Demo update site: $KALMOOR_UPDATE_SITE"

(cd "$out/game" && find . -type f -exec md5sum {} + | sort -k2) >"$out/before.txt"

# Measure the updater's own run where GNU time is at hand.
measure=()
[[ -x /usr/bin/time ]] && measure=(/usr/bin/time -v -o "$out/update-time.txt")

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Starting the updater on your display; answer its question yourself."
  "${measure[@]}" "$out/game/Update" -update
else
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

  "${measure[@]}" "$out/game/Update" -update &
  update_pid=$!
  xdotool search --sync --name '^Kalmoor Update$' >/dev/null
  sleep 0.1
  import -window root "$out/1-window.png"
  # The player reads the question and answers Yes.
  question=$(timeout 60 xdotool search --sync --name '^Question$' | head -n 1)
  sleep 0.3
  import -window root "$out/2-question.png"
  xdotool windowactivate --sync "$question" 2>/dev/null || xdotool windowfocus --sync "$question"
  xdotool key --window "$question" y
  timeout 30 tail --pid="$update_pid" -f /dev/null
  wait "$update_pid" || true
  echo "Screenshots: $out/1-window.png $out/2-question.png"
fi

for _ in $(seq 50); do [[ -f "$out/game/game-started.txt" ]] && break; sleep 0.1; done
(cd "$out/game" && find . -type f ! -name game-started.txt -exec md5sum {} + | sort -k2) >"$out/after.txt"
echo
echo "What the update changed in $out/game:"
diff "$out/before.txt" "$out/after.txt" | sed -n 's/^> [0-9a-f]*  \.\//  /p' || true
[[ -f "$out/game/Kalmoor-Update.zip" ]] && echo "  (the archive is still there)"
if [[ -f "$out/game/game-started.txt" ]]; then
  echo "The game was started: $(cat "$out/game/game-started.txt")"
fi
echo "Requests the updater made (the .minisig is fetched and checked before anything is installed):"
sed -n 's/.*"\(GET [^"]*\)" \([0-9]*\) .*/  \1 \2/p' "$out/nginx/access.log"
if [[ -f "$out/update-time.txt" ]]; then
  grep -E 'Elapsed \(wall clock\)|Maximum resident' "$out/update-time.txt" | sed 's/^\s*/Update run: /'
fi
