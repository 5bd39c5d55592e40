#!/usr/bin/env bash
# The publisher's pack versus `zip -r -q` (Info-ZIP, its default level 6, the same as ours)
# on a 200 MB game folder of mixed content: 140 MB of real x86-64 code in 40 files (Wine's own
# PE DLLs, which compress like a game's programs), 56 MB of incompressible data in 8 files
# (like already-compressed assets), and 2,000 small text files. Wall time is the median of
# RUNS; sizes are exact. Then the bytes of a one-file patch: a full archive of the new version
# versus a cumulative one made with -base against the old.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
data="$root/build/bench-data/pack"
mkdir -p "$data"

game="$data/game"
if [ ! -f "$data/game.complete" ]; then
  rm -rf "$game"
  python3 "$root/bench/make_game.py" game200 "$game"
  touch "$data/game.complete"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target vanterholme-release >/dev/null
tool="$root/build/bench/bin/vanterholme-release"

# measure NAME COMMAND...: median wall seconds over $runs runs.
measure() {
  local name="$1"; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -f "$data/out.zip"
    /usr/bin/time -o "$data/time.txt" -f "%e" "$@" >/dev/null 2>&1
    times+=("$(tail -1 "$data/time.txt")")
  done
  local t
  t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-22s %7.2f s  %11d bytes\n' "$name" "$t" "$(stat -c %s "$data/out.zip")"
  eval "time_${name//[^a-zA-Z0-9]/_}=$t size_${name//[^a-zA-Z0-9]/_}=$(stat -c %s "$data/out.zip")"
}

echo "== pack of $(du -sb "$game" | cut -f1) bytes in $(find "$game" -type f | wc -l) files"
measure "vanterholme-release" "$tool" pack -src "$game" -out "$data/out.zip"
measure "zip -r -q" sh -c "cd '$game' && exec zip -r -q '$data/out.zip' ."
echo "ratio time pack/zip: $(awk "BEGIN {printf \"%.2f\", $time_vanterholme_release / $time_zip__r__q}")"
echo "ratio size pack/zip: $(awk "BEGIN {printf \"%.4f\", $size_vanterholme_release / $size_zip__r__q}")"

# A one-file patch: one module rebuilt (its middle megabyte changed).
patched="$data/patched"
rm -rf "$patched" && cp -r "$game" "$patched"
python3 - "$patched/bin/module-07.dll" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(1_000_000)
    f.write(bytes(b ^ 0x5A for b in f.read(1_000_000)))
PY
"$tool" pack -src "$patched" -out "$data/full.zip"
"$tool" pack -src "$patched" -out "$data/cumulative.zip" -base "$game"
echo "== one-file patch to a $(du -sb "$patched" | cut -f1)-byte game"
echo "full archive:       $(stat -c %s "$data/full.zip") bytes"
echo "cumulative (-base): $(stat -c %s "$data/cumulative.zip") bytes"
