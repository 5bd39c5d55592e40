#!/usr/bin/env bash
# Silent install versus unzip and bsdtar on a payload of the shipped shape: a 123,688,208-byte
# game made of real x86-64 code (Wine's own PE DLLs, which compress like a real game), the
# launcher, the icon and version.txt. Wall time (median of RUNS) and peak memory, all on the
# same file system. Natively through vh-install-bench (the installer's extraction code over
# the mapped payload); under Wine through the real installer built with that payload.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
data="$root/build/bench-data"
mkdir -p "$data"

game="$data/VANTERHOLME.exe"
if [ ! -f "$game" ] || [ "$(stat -c %s "$game")" != 123688208 ]; then
  # head stops reading early, so cat ends on a broken pipe: expected.
  { find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -name '*.dll' -print0 | sort -z | xargs -0 cat || true; } \
    | head -c 123688208 > "$game"
fi
payload="$data/payload.zip"
if [ ! -f "$payload" ] || [ "$game" -nt "$payload" ]; then
  "$root/build/native/bin/vh-mkpayload" "$payload" \
    VANTERHOLME.exe="$game" \
    VANTERHOLME_Launcher.exe="$root/dist/windows/VANTERHOLME_Launcher.exe" \
    vanterholme.ico="$root/build/windows/vanterholme.ico" \
    version.txt="$root/build/windows/vanterholme_installer/version.txt"
fi
echo "payload: $(stat -c %s "$payload") bytes, holding $(( $(stat -c %s "$game") + $(stat -c %s "$root/dist/windows/VANTERHOLME_Launcher.exe") )) bytes and more"

cmake --preset bench >/dev/null
cmake --build --preset bench --target vh-install-bench >/dev/null

out="$data/out"
# measure NAME COMMAND...: median wall seconds and peak RSS (KiB) over $runs fresh extractions.
measure() {
  local name="$1"; shift
  local times=() mems=()
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"; sync
    local line
    /usr/bin/time -o "$data/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
    line=$(tail -1 "$data/time.txt")
    times+=("${line% *}"); mems+=("${line#* }")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  m=$(printf '%s\n' "${mems[@]}" | sort -n | tail -1)
  printf '%-28s %6.2f s   peak %7.1f MiB\n' "$name" "$t" "$(awk "BEGIN {print $m / 1024}")"
  eval "result_${name//[^a-zA-Z0-9]/_}=$t"
}

measure "install (native)" "$root/build/bench/bin/vh-install-bench" "$payload" "$out"
measure "unzip -o -q" unzip -o -q "$payload" -d "$out"
measure "bsdtar -xf" bsdtar -xf "$payload" -C "$out"
echo "ratio install/bsdtar: $(awk "BEGIN {printf \"%.2f\", $result_install__native_ / $result_bsdtar__xf}")"

if [ "${WINE_BENCH:-1}" = 1 ]; then
  tree="$root/build/bench-windows"
  cmake --preset windows -B "$tree" -DVH_GAME_EXE="$game" >/dev/null
  cmake --build "$tree" --target vanterholme_installer >/dev/null
  "$root/scripts/wine-prefix.sh" "$root/build/windows/wineprefix"
  export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all
  wineserver -p60 || true
  measure "install (Wine, real .exe)" wine "$tree/bin/vanterholme_installer.exe" -silent -dir "Z:${out//\//\\}"
fi
