#!/usr/bin/env bash
# A game folder as the installer's payload (VH_GAME_DIR), read from the installer's own file
# and its data files: the silent install under Wine against bsdtar -xf of the same archive,
# and the installer's peak memory (run it under taskset for a fixed set of CPUs). GAME=game200 (default, 200 MB of code, data and
# 2,000 small files) or GAME=game5g (5 GB of mixed sizes); LIMIT: the data-file limit (default
# 1 GiB, so that the larger game travels in data files). Figures only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
game_kind="${GAME:-game200}"
limit="${LIMIT:-1073741824}"
data="$root/build/bench-data"
game="$data/$game_kind"
tree="$root/build/bench-game-folder"
out="$data/out"
mkdir -p "$data"
[ -d "$game" ] || python3 "$root/bench/make_game.py" "$game_kind" "$game"
cp "$root/dist/windows/VANTERHOLME.exe" "$game/VANTERHOLME.exe"

cmake --preset windows -B "$tree" -DVH_GAME_DIR="$game" -DVH_DATA_FILE_LIMIT="$limit" >/dev/null
cmake --build "$tree" --target vanterholme_installer >/dev/null
payload="$tree/vanterholme_installer/payload.zip"
echo "$game_kind: $(du -sb "$game" | cut -f1) bytes in $(find "$game" -type f | wc -l) files;" \
     "payload $(stat -c %s "$payload") bytes, installer $(stat -c %s "$tree/bin/vanterholme_installer.exe") bytes," \
     "$(ls "$tree/bin" | grep -c '^vanterholme-data-' || true) data file(s)"

"$root/scripts/wine-prefix.sh" "$root/build/windows/wineprefix"
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all
wineserver -p60 || true
measure() {
  local name="$1"; shift
  rm -rf "$out"; mkdir -p "$out"; sync
  /usr/bin/time -o "$data/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
  local line; line=$(tail -1 "$data/time.txt")
  printf '%-26s %7.2f s   peak %7.1f MiB\n' "$name" "${line% *}" "$(awk "BEGIN {print ${line#* } / 1024}")"
  eval "result_${name//[^a-zA-Z0-9]/_}=${line% *}"
}
measure "install (Wine)" wine "$tree/bin/vanterholme_installer.exe" -silent -dir "Z:${out//\//\\}"
measure "bsdtar -xf" bsdtar -xf "$payload" -C "$out"
echo "ratio install/bsdtar: $(awk "BEGIN {printf \"%.2f\", $result_install__Wine_ / $result_bsdtar__xf}")"
rm -rf "$out"
