#!/usr/bin/env bash
# Lays out a demo game folder (version 1.0.3.0) and a demo update site that
# offers 1.0.3.1 as an archive, in the folder given.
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
printf '1030' >"$game/Version.txt"
printf 'The old map\n' >"$game/data/maps/north.map"
printf 'Kalmoor 1.0.3.0\n' >"$game/readme.txt"
make_game 1.0.3.0 "$game"

printf '1031' >"$new/Version.txt"
printf 'The new map\n' >"$new/data/maps/north.map"
printf 'A map that is new in 1.0.3.1\n' >"$new/data/maps/south.map"
head -c 24000000 /dev/urandom >"$new/data/music/theme.ogg"
printf 'Kalmoor 1.0.3.1\n' >"$new/readme.txt"
make_game 1.0.3.1 "$new"

site=$out/site
mkdir -p "$site/Content" "$site/kalmoor" "$site/download"
printf '1031' >"$site/KalmoorVersion.txt"
printf '<html><body>Thank you for updating Kalmoor.</body></html>' >"$site/Content/download.php"
(cd "$new" && zip -q -r "$site/kalmoor/Kalmoor-Update.zip" .)
cp "$site/kalmoor/Kalmoor-Update.zip" "$site/download/Kalmoor-Update.zip"
