#!/usr/bin/env bash
# Lays out a demo game folder (version 1.0.3.0) and a demo update site that
# offers 1.0.3.1 as an archive, in the folder given.
# Usage: demo-content.sh OUT [UPDATE] (UPDATE: the program to put in the game
# folder, build/app/Update when not given)
set -euo pipefail
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)

game=$out/game
cp "${2:-$root/build/app/Update}" "$game/Update"
printf '1030' >"$game/Version.txt"
mkdir -p "$game/data/maps"
printf 'The old map\n' >"$game/data/maps/north.map"
printf 'Kalmoor 1.0.3.0\n' >"$game/readme.txt"
make_game() { # version
  cat <<GAME
#!/bin/sh
# Stands in for the game in the demo: tells where and how it was started.
echo "Kalmoor $1 in \$(pwd) with arguments: '\$*'" > game-started.txt
GAME
}
make_game 1.0.3.0 >"$game/Kalmoor.exe"
chmod 755 "$game/Kalmoor.exe"

new=$out/new
mkdir -p "$new/data/maps" "$new/data/music"
printf '1031' >"$new/Version.txt"
printf 'The new map\n' >"$new/data/maps/north.map"
printf 'A map that is new in 1.0.3.1\n' >"$new/data/maps/south.map"
head -c 24000000 /dev/urandom >"$new/data/music/theme.ogg"
printf 'Kalmoor 1.0.3.1\n' >"$new/readme.txt"
make_game 1.0.3.1 >"$new/Kalmoor.exe"
chmod 755 "$new/Kalmoor.exe"

site=$out/site
mkdir -p "$site/Content" "$site/kalmoor" "$site/download"
printf '1031' >"$site/KalmoorVersion.txt"
printf '<html><body>Thank you for updating Kalmoor.</body></html>' >"$site/Content/download.php"
(cd "$new" && zip -q -r "$site/kalmoor/Kalmoor-Update.zip" .)
cp "$site/kalmoor/Kalmoor-Update.zip" "$site/download/Kalmoor-Update.zip"
