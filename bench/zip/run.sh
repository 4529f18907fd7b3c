#!/usr/bin/env bash
# Usage: run.sh BUILD_DIR [MB]. Makes about MB megabytes (default 256) of
# mixed data (text and incompressible bytes, like a chat export's media),
# packs it once per method with 7-Zip and streams each archive.
set -euo pipefail
build=${1:?build directory}
mb=${2:-256}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
half=$((mb / 2))
{ head -c "${half}M" /dev/urandom; yes "12/01/2024 10:00 - Ana Souza: mensagem de teste com acentuação" | head -c "${half}M" || true; } > "$work/data.bin"
for m in Copy Deflate Deflate64 BZip2 LZMA XZ; do
  (cd "$work" && 7zz a -tzip -mx=1 -mm=$m "$m.zip" data.bin >/dev/null)
done
cd "$work"
"$build/bench/zip/zip_bench" Copy.zip Deflate.zip Deflate64.zip BZip2.zip LZMA.zip XZ.zip
