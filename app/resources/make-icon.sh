#!/usr/bin/env bash
# Draws the program icon and packs it: Update.ico (16 to 256 pixels, the
# Windows program's icon resource) and Update.png (256 pixels, the window's
# icon through a Qt resource). Both are committed; run this after changing
# the drawing.
set -euo pipefail
cd "$(dirname "$0")"
../../scripts/install-deps.sh icon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A green rounded square with a white arrow pointing down into a tray: an
# update arriving. Drawn at 256 pixels and scaled down for the small sizes.
convert -size 256x256 xc:none \
  -fill '#1f6f4a' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#2f9e68' -draw 'roundrectangle 16,16 239,239 38,38' \
  -fill white -draw 'polygon 104,40 152,40 152,112 196,112 128,180 60,112 104,112' \
  -fill white -draw 'roundrectangle 48,196 208,220 8,8' \
  -strip PNG32:Update.png
small=()
for size in 16 24 32 48 64; do
  convert Update.png -filter Lanczos -resize ${size}x${size} -strip PNG32:"$work/$size.png"
  small+=("$work/$size.png")
done
# The 256-pixel image is kept as PNG inside the icon, as Windows expects.
icotool -c -o Update.ico "${small[@]}" -r Update.png
