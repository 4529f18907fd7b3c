#!/usr/bin/env bash
# Draws the program's images from the SVG sources beside this script and
# writes them where the build takes them: ui/icon.png and ui/banner.webp (the
# pages), icons/ (the window and desktop icons, and the .ico of the Windows
# build). Run by hand after changing a source; the outputs are checked in.
# Needs rsvg-convert (librsvg2-bin), cwebp (webp) and icotool (icoutils).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { rsvg-convert -w "$2" -h "$2" -o "$3" "$here/$1"; }

png icon.svg 256 "$top/ui/icon.png"
rsvg-convert -w 1376 -h 317 -o "$tmp/banner.png" "$here/banner.svg"
cwebp -quiet -q 85 "$tmp/banner.png" -o "$top/ui/banner.webp"

mkdir -p "$top/icons"
png icon.svg 32 "$top/icons/32x32.png"
png icon.svg 128 "$top/icons/128x128.png"
png icon.svg 256 "$top/icons/128x128@2x.png"
# Seven images at 32 bits per pixel; the largest kept as PNG inside the .ico.
files=()
for s in 16 24 32 48 64 128; do png icon.svg "$s" "$tmp/$s.png"; files+=("$tmp/$s.png"); done
png icon.svg 256 "$tmp/256.png"
icotool -c -o "$top/icons/icon.ico" "${files[@]}" -r "$tmp/256.png"
