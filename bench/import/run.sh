#!/usr/bin/env bash
# Time to the summary of a zipped WhatsApp export with 2,000 media files
# (the media are listed, never read). Usage: run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
cmd="$build/tools/lavrato-cmd/lavrato-cmd"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/export"
python3 - "$work/export" <<'PY'
import os, sys, random
d = sys.argv[1]
random.seed(1)
lines = []
for i in range(2000):
    name = f"IMG-20240312-WA{i:04d}.jpg" if i % 2 else f"PTT-20240312-WA{i:04d}.opus"
    with open(os.path.join(d, name), "wb") as f:
        f.write(os.urandom(random.randint(20_000, 200_000)))
    lines.append(f"12/03/2024 10:{i % 60:02d} - Ana: {name} (arquivo anexado)")
    lines.append(f"12/03/2024 10:{i % 60:02d} - Bruno: resposta número {i}")
open(os.path.join(d, "_chat.txt"), "w").write("\n".join(lines) + "\n")
PY
(cd "$work/export" && zip -q -0 -r ../export.zip .)
size=$(du -m "$work/export.zip" | cut -f1)
echo "{\"cmd\":\"analisar_export\",\"args\":{\"path\":\"$work/export.zip\"}}" > "$work/in"
start=$(date +%s.%N)
APPDATA="$work" "$cmd" < "$work/in" > "$work/out"
end=$(date +%s.%N)
grep -q '"total_files":2000' "$work/out" || { echo "unexpected reply: $(cat "$work/out")"; exit 1; }
echo "zip of ${size} MB with 2000 media: summary in $(echo "$end - $start" | bc -l | cut -c1-6) s (process start included)"
