#!/usr/bin/env bash
# The main job, on the spot: a silent install of the built installer under Wine into a fresh
# folder, then what it installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$root/build/windows/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d /tmp/vanterholme-demo.XXXXXX)
target="$work/VANTERHOLME"
echo "== silent install of dist/windows/vanterholme_installer.exe into $target"
status=0
wine "$root/dist/windows/vanterholme_installer.exe" -silent -dir "Z:${target//\//\\}" || status=$?
echo "installer exit status: $status"
[ "$status" -eq 0 ] || exit 1
echo "== installed files"
ls -l --time-style=+ "$target" | tail -n +2 | awk '{printf "  %12s  %s\n", $5, $NF}'
echo "== version.txt"
printf '  %s' "$(cat "$target/version.txt")"; echo
echo "(demo folder kept: $work)"
