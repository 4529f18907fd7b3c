#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the programs side by side in the program folder with the main program's
# speech library and backend modules (and the default model when the set-up
# fetched it), the command on the PATH, the desktop entry (valid) and the
# icon in the hicolor theme.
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
folder="$prefix/lib/lavrato"
cache_bool() { grep -q "^$1:BOOL=ON" "$build/CMakeCache.txt"; }
# The main program names no GPU runtime; its speech library and every
# backend module lie beside it, found through the program's own folder.
needed=$(readelf -d "$folder/Lavrato")
for so in libvulkan libcudart libcublas libcuda; do
  if grep -q "Shared library: \[$so" <<<"$needed"; then fail "Lavrato names $so"; fi
done
grep -q 'Library runpath: \[\$ORIGIN\]' <<<"$needed" || fail "Lavrato does not look beside itself: $(grep -i path <<<"$needed")"
# FFmpeg is bound on first use: no program names it, so none loads it (and
# what it brings in) to start.
for p in "${programs[@]}"; do
  if readelf -d "$folder/$p" | grep -q 'Shared library: \[libav'; then fail "$p names FFmpeg's libraries"; fi
done
modules=(libggml-cpu.so)
if cache_bool GGML_VULKAN; then modules+=(libggml-vulkan.so); fi
if cache_bool GGML_CUDA; then modules+=(libggml-cuda.so); fi
for f in libwhisper.so.1 libggml.so.0 libggml-base.so.0 "${modules[@]}"; do
  [ -f "$folder/$f" ] || fail "lib/lavrato/$f missing"
done
for f in "$folder"/libggml-*.so; do
  case " ${modules[*]} " in *" $(basename "$f") "*) ;; *) fail "lib/lavrato/$(basename "$f"): a module the build did not make";; esac
done
# Installed, the program answers the probe from its own folder alone.
probe=$(mktemp -d)
(cd / && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$probe" LAVRATO_BACKEND_PROBE=1 "$folder/Lavrato") || fail "the installed program's probe failed"
answer=$(cat "$probe/lavrato_backend.txt")
rm -rf "$probe"
case "$answer" in cuda|vulkan|cpu) ;; *) fail "probe answered '$answer'";; esac
# The default model beside the programs exactly when the set-up fetched it.
model=$(sed -n 's/^LAVRATO_DEFAULT_MODEL:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -f "$model" ]; then
  cmp -s "$model" "$folder/models/ggml-small.bin" || fail "lib/lavrato/models/ggml-small.bin is not the fetched model"
elif [ -e "$folder/models/ggml-small.bin" ]; then
  fail "lib/lavrato/models/ggml-small.bin installed without a fetched model"
fi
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
