#!/usr/bin/env bash
# Lays out a demo game folder (version 1.0.3.0) and a demo update site that
# offers 1.0.3.1 as an archive, in the folder given: OUT/site/update is the
# update site, OUT/site/mirror the mirror. With KALMOOR_DEMO_PUBLISH set to
# "TOOL KEY" the update is published with kalmoor-publish (TOOL) and signed
# with KEY, manifest and chunk lists included; without, it is a plain zip.
# Usage: demo-content.sh OUT [UPDATE] (UPDATE: the program to put in the game
#        folder, build/app/Update when not given)
#        demo-content.sh windows OUT BUNDLE (BUNDLE: the Windows bundle's zip,
#        unpacked into the game folder; the update replaces Update.exe and
#        Qt6Widgets.dll, which are in use while it runs)
set -euo pipefail
system=linux
[[ $1 == windows ]] && { system=windows; shift; }
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
game=$out/game
new=$out/new
mkdir -p "$game/data/maps" "$new/data/maps" "$new/data/music"

make_game() { # version folder
  if [[ $system == windows ]]; then
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -s -static -mwindows -DKALMOOR_DEMO_GAME_VERSION="\"$1\"" \
      "$root/scripts/demo-game.cpp" -o "$2/Kalmoor.exe"
  else
    cat >"$2/Kalmoor.exe" <<GAME
#!/bin/sh
# Stands in for the game in the demo: tells where and how it was started.
echo "Kalmoor $1 in \$(pwd) with arguments: '\$*'" > game-started.txt
GAME
    chmod 755 "$2/Kalmoor.exe"
  fi
}

if [[ $system == windows ]]; then
  unpacked=$out/bundle
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  unzip -q "$2" -d "$unpacked"
  cp -R "$unpacked/." "$game/"
  # What a publisher's rebuilt updater would be: other bytes, the same program
  # (Windows loaders ignore what follows a program's last section).
  for file in Update.exe Qt6Widgets.dll; do
    cp "$unpacked/$file" "$new/$file"
    printf '\nKalmoor Update for 1.0.3.1\n' >>"$new/$file"
  done
else
  cp "${2:-$root/build/app/Update}" "$game/Update"
fi
# The music of both versions: the new one has a second of sound more near
# its start, so a player of the old one needs little of it.
mkdir -p "$game/data/music"
head -c 24000000 /dev/urandom >"$game/data/music/theme.ogg"
{
  head -c 2000000 "$game/data/music/theme.ogg"
  head -c 176400 /dev/urandom
  tail -c +2000001 "$game/data/music/theme.ogg"
} >"$new/data/music/theme.ogg"
printf '1030' >"$game/Version.txt"
printf 'The old map\n' >"$game/data/maps/north.map"
printf 'Kalmoor 1.0.3.0\n' >"$game/readme.txt"
make_game 1.0.3.0 "$game"

printf '1031' >"$new/Version.txt"
printf 'The new map\n' >"$new/data/maps/north.map"
printf 'A map that is new in 1.0.3.1\n' >"$new/data/maps/south.map"
printf 'Kalmoor 1.0.3.1\n' >"$new/readme.txt"
make_game 1.0.3.1 "$new"

site=$out/site
if [[ -n "${KALMOOR_DEMO_PUBLISH:-}" ]]; then
  read -r tool key <<<"$KALMOOR_DEMO_PUBLISH"
  "$tool" --version 1031 --key "$key" --from "$game" "$new" "$site"
else
  mkdir -p "$site/update/Content" "$site/update/kalmoor" "$site/mirror/download"
  printf '1031' >"$site/update/KalmoorVersion.txt"
  printf '<html><body>Thank you for updating Kalmoor.</body></html>' >"$site/update/Content/download.php"
  (cd "$new" && zip -q -r "$site/update/kalmoor/Kalmoor-Update.zip" .)
  cp "$site/update/kalmoor/Kalmoor-Update.zip" "$site/mirror/download/Kalmoor-Update.zip"
fi
