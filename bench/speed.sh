#!/usr/bin/env bash
# Our programs against the tools players and publishers know, one farm-bench call a row: A and
# B run in turn (A B A B ...) and the ratio is taken pair by pair, so a machine whose speed
# drifts (others share it) still gives a fair median. Quote the median ratios.
#   install  the installer's extraction (vh-install-bench: the payload mapped, extractZipBytes)
#            of a 131 MB payload of 281 real x86-64 DLLs, versus bsdtar -xf
#   update   the launcher applying a 200 MB update (four 50 MB files) from nginx over HTTPS,
#            download, digest and extraction, versus curl + sha256sum + bsdtar -xf
#   publish  publish of the 200 MB game of bench/pack.sh into a fresh web root, versus
#            zip -r -6 of the same folder
#   5 GB     (BIG=1; a few minutes, 10 GB of disk) publish of a 5 GB release of mixed sizes,
#            some incompressible: wall time and peak memory
# RUNS pairs a row (default 5). Runs itself inside the test servers' namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${VH_TEST_WWW:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vh-install-bench VANTERHOLME_Launcher vanterholme-release >/dev/null
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/bench-servers" -- bash "$0"
fi
runs="${RUNS:-5}"
bin="$root/build/bench/bin"
data="$root/build/bench-data/speed"
key="$root/build/devkey/vanterholme-dev.key"
site="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT"
mkdir -p "$data"

# row TITLE A B: one paired call; prints the A and B wall and peak lines and the ratio.
row() {
  local title="$1" a="$2" b="$3"
  echo "== $title"
  echo "   A = $a"
  echo "   B = $b"
  farm-bench -n "$runs" --timeout 1800 --vs "$b" -- sh -c "$a" 2>&1 |
    grep -E "^(A|B) (wall s|peak MiB)|^A/B wall|^A exit|^B exit" | sed 's/^/   /'
}

# The install: a payload of 281 DLLs, packed as the build packs one (deflate, level 6).
dlls="$data/dlls"
if [ ! -f "$data/dlls.complete" ]; then
  rm -rf "$dlls"
  python3 "$root/bench/make_game.py" dlls "$dlls"
  touch "$data/dlls.complete"
fi
payload="$data/payload-281.zip"
[ -f "$payload" ] || "$bin/vanterholme-release" pack -src "$dlls" -out "$payload" >/dev/null
row "install: $(du -sb "$dlls" | cut -f1) bytes in $(ls "$dlls" | wc -l) files ($(stat -c %s "$payload")-byte payload)" \
  "rm -rf '$data/in-a' && exec '$bin/vh-install-bench' '$payload' '$data/in-a'" \
  "sh -c \"rm -rf '$data/in-b' && mkdir '$data/in-b' && exec bsdtar -xf '$payload' -C '$data/in-b'\""
rm -rf "$data/in-a" "$data/in-b"

# The update: 200 MB of code in four files, published and served by nginx.
mkdir -p "$data/big/src/bin"
if [ ! -f "$data/big/src/bin/part03" ]; then
  { find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -name '*.dll' -print0 | sort -z | xargs -0 cat || true; } \
    | head -c 209715200 > "$data/big/all"
  split -b 52428800 -d "$data/big/all" "$data/big/src/bin/part"; rm "$data/big/all"
fi
"$bin/vanterholme-release" publish -key "$key" -src "$data/big/src" -version 0.9.2 -root "$VH_TEST_WWW/speed" 2>/dev/null
manifest="$site/speed/api/v1/updates/manifest.json"
archive_url="$site/speed/downloads/vanterholme-0.9.2.zip"
row "update: 209715200 bytes in 4 files, a $(stat -c %s "$VH_TEST_WWW/speed/downloads/vanterholme-0.9.2.zip")-byte archive over HTTPS" \
  "rm -rf '$data/up-a' && mkdir '$data/up-a' && echo 0.9.0 > '$data/up-a/version.txt' && exec '$bin/VANTERHOLME_Launcher' -manifest '$manifest' -target-dir '$data/up-a' -game-exe ''" \
  "sh -c \"rm -rf '$data/up-b' && mkdir '$data/up-b' && curl -sf -o '$data/up-b/update.zip' '$archive_url' && sha256sum '$data/up-b/update.zip' >/dev/null && exec bsdtar -xf '$data/up-b/update.zip' -C '$data/up-b'\""
grep -q 0.9.2 "$data/up-a/version.txt" || { echo "speed: the launcher did not update" >&2; exit 1; }
rm -rf "$data/up-a" "$data/up-b"

# Publishing: the 200 MB game of pack.sh.
game="$root/build/bench-data/pack/game"
if [ ! -f "$root/build/bench-data/pack/game.complete" ]; then
  rm -rf "$game"
  python3 "$root/bench/make_game.py" game200 "$game"
  touch "$root/build/bench-data/pack/game.complete"
fi
row "publish: $(du -sb "$game" | cut -f1) bytes in $(find "$game" -type f | wc -l) files" \
  "rm -rf '$data/root' && exec '$bin/vanterholme-release' publish -key '$key' -src '$game' -version 1.0.0 -root '$data/root'" \
  "sh -c \"rm -f '$data/zip.zip' && cd '$game' && exec zip -r -6 -q '$data/zip.zip' .\""
rm -rf "$data/root" "$data/zip.zip"

if [ "${BIG:-0}" = 1 ]; then
  big="$data/game5g"
  if [ ! -f "$data/game5g.complete" ]; then
    rm -rf "$big"
    python3 "$root/bench/make_game.py" game5g "$big"
    touch "$data/game5g.complete"
  fi
  rm -rf "$data/root5g"
  /usr/bin/time -o "$data/time.txt" -f "%e %M" "$bin/vanterholme-release" publish -key "$key" -src "$big" \
    -version 1.0.0 -root "$data/root5g" >/dev/null 2>&1
  read -r t m < "$data/time.txt"
  echo "== publish of a 5 GB release: $(du -sb "$big" | cut -f1) bytes in $(find "$big" -type f | wc -l) files"
  echo "   wall $t s, peak $(awk "BEGIN {printf \"%.1f\", $m / 1024}") MiB, archive $(stat -c %s "$data/root5g/downloads/vanterholme-1.0.0.zip") bytes"
  rm -rf "$data/root5g"
fi
