#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the programs side by side in the program folder, the command on the PATH,
# the desktop entry (valid) and the icon in the hicolor theme.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*" >&2; exit 1; }
# The CPU-only programs are built unless the build leaves them out.
programs=(Lavrato)
if grep -q '^LAVRATO_COMPAT:BOOL=ON' "$build/CMakeCache.txt"; then programs+=(Lavrato-compat-AVX Lavrato-compat-SSE); fi
for p in "${programs[@]}"; do
  [ -x "$prefix/lib/lavrato/$p" ] || fail "lib/lavrato/$p missing"
done
[ -L "$prefix/bin/lavrato" ] || fail "bin/lavrato is not a link"
[ "$(readlink -f "$prefix/bin/lavrato")" = "$(readlink -f "$prefix/lib/lavrato/Lavrato")" ] || fail "bin/lavrato points elsewhere"
entry="$prefix/share/applications/lavrato.desktop"
[ -f "$entry" ] || fail "desktop entry missing"
desktop-file-validate "$entry" || fail "desktop entry not valid"
grep -qx 'Icon=lavrato' "$entry" || fail "desktop entry names another icon"
for size in 32x32 128x128 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/lavrato.png"
  [ -f "$icon" ] || fail "icon $size missing"
  file -b "$icon" | grep -q "PNG image data, ${size/x/ x }, 8-bit/color RGBA" || fail "icon $size: $(file -b "$icon")"
done
echo "install layout ok"
