#!/usr/bin/env bash
# Regenerates the packaging icons from icon.svg. Run by hand, not part of the build; needs the
# Debian packages librsvg2-bin (rsvg-convert), icoutils (icotool) and icnsutils (png2icns).
# The .ico holds six images, 16-256 px, each stored as a 32-bit (RGBA) PNG; the program embeds it
# as its window icons. The installed hicolor icons are drawn by the build (cmake/PelliwigInstall).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 128 256; do rsvg-convert -w $s -h $s icon.svg -o "$tmp/$s.png"; done
cp "$tmp/32.png" 32x32.png; cp "$tmp/128.png" 128x128.png; cp "$tmp/256.png" 128x128@2x.png
icotool -c -o icon.ico --raw="$tmp"/{16,24,32,48,64,256}.png
png2icns icon.icns "$tmp/128.png" "$tmp/256.png" >/dev/null
