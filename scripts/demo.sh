#!/usr/bin/env bash
# The main job, on the spot: a signed release 0.9.1 made here and served over HTTPS by nginx
# on loopback; a silent install of 0.9.0 under Wine; the installed launcher updating it and
# starting the (stand-in) game; a second run finding it up to date.
#
# The servers run in a private namespace where the test CA is trusted (see
# tests/servers/run_with_servers.sh); this script re-runs itself inside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${VH_TEST_WWW:-}" ]; then
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/demo-servers" -- bash "$0"
fi

prefix="$root/build/windows/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { echo "Z:${1//\//\\}"; }

work=$(mktemp -d /tmp/vanterholme-demo.XXXXXX)
target="$work/VANTERHOLME"
record="$work/game-started.txt"
export VANTERHOLME_GAME_RECORD="$(winpath "$record")"

echo "== 1. silent install of dist/windows/vanterholme_installer.exe into $(winpath "$target")"
status=0
wine "$root/dist/windows/vanterholme_installer.exe" -silent -dir "$(winpath "$target")" || status=$?
echo "   installer exit status: $status"
[ "$status" -eq 0 ] || exit 1
ls -l "$target" | tail -n +2 | awk '{printf "   %12s  %s\n", $5, $NF}'
echo "   version.txt: $(cat "$target/version.txt")"

echo "== 2. a signed release 0.9.1, made now and served by nginx at https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT/"
# A release folder holds the whole game: 0.9.0's files as the installer put them, and what is
# new. Published against 0.9.0 as its base, the archive carries only the new files and the
# list of the whole version.
base="$work/release-0.9.0"
mkdir -p "$base"
(cd "$target" && cp VANTERHOLME.exe VANTERHOLME_Launcher.exe vanterholme.ico "$base/")
release="$work/release-0.9.1"
cp -r "$base" "$release"
mkdir -p "$release/data/levels"
printf 'What is new in 0.9.1: a new level.\n' > "$release/CHANGES.txt"
head -c 200000 /dev/urandom > "$release/data/levels/02.dat"
"$root/dist/native/vanterholme-release" publish -key "$root/build/devkey/vanterholme-dev.key" \
  -src "$release" -base "$base" -version 0.9.1 -date "$(date +%F)" -root "$VH_TEST_WWW"
manifest="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT/api/v1/updates/manifest.json"
sed 's/^/   /' "$VH_TEST_WWW/api/v1/updates/manifest.json"
# verify runs this build's update over 0.9.0 kept in memory and compares the result with 0.9.1.
echo "   checked as a launcher of this build will see it (vanterholme-release verify -base release-0.9.0 -src release-0.9.1 $manifest):"
"$root/dist/native/vanterholme-release" verify -base "$base" -src "$release" "$manifest" | sed 's/^/   /'

echo "== 3. the installed launcher: $(winpath "$target")\\VANTERHOLME_Launcher.exe -manifest $manifest"
wine "$target/VANTERHOLME_Launcher.exe" -manifest "$manifest" 2>&1 | sed 's/^/   /'
echo "   version.txt: $(cat "$target/version.txt")"
echo "   new files: $(cd "$target" && ls CHANGES.txt data/levels/02.dat | tr '\n' ' ')"
for _ in $(seq 50); do [ -s "$record" ] && break; sleep 0.2; done
echo "   the game was started in: $(cut -f1 "$record" | head -1)"

echo "== 4. the launcher again"
wine "$target/VANTERHOLME_Launcher.exe" -manifest "$manifest" 2>&1 | sed 's/^/   /'
echo "(demo folder kept: $work)"
