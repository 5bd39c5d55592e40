#!/usr/bin/env bash
# The launcher against nginx over HTTPS on loopback, natively, versus curl doing the same
# transfers: the document fetch, the no-update start, and applying a 200 MB update (download,
# digest, extraction) against curl -o + sha256sum + unzip -o. Median wall time of RUNS, and
# the launcher's peak memory. Runs itself inside the test servers' namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${VH_TEST_WWW:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vh-fetch-bench vh-micro-bench VANTERHOLME_Launcher vanterholme-release >/dev/null
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/bench-servers" -- bash "$0"
fi
runs="${RUNS:-9}"
bin="$root/build/bench/bin"
data="$root/build/bench-data/net"
rm -rf "$data"; mkdir -p "$data"
site="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT"
key="$root/build/devkey/vanterholme-dev.key"

# median SECONDS... ; seconds of one run of a command
. "$root/bench/timing.sh"
report() { printf '%-44s %8.4f s\n' "$1" "$2"; }
ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }

# A small release for the documents and the no-update start.
mkdir -p "$data/small/src"; echo "0.9.1" > "$data/small/src/notes.txt"
"$bin/vanterholme-release" publish -key "$key" -src "$data/small/src" -version 0.9.1 -root "$VH_TEST_WWW/small" 2>/dev/null
manifest="$site/small/api/v1/updates/manifest.json"
mkdir -p "$data/current"; echo "0.9.1" > "$data/current/version.txt"

ours=(); theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(clock "$bin/vh-fetch-bench" "$manifest")")
  theirs+=("$(clock curl -sf -o /dev/null "$manifest" -o /dev/null "$manifest.sig")")
done
a=$(median "${ours[@]}"); b=$(median "${theirs[@]}")
report "manifest + signature, our client" "$a"
report "manifest + signature, curl (one process)" "$b"
echo "ratio: $(ratio "$a" "$b")"

ours=()
for _ in $(seq "$runs"); do
  ours+=("$(clock "$bin/VANTERHOLME_Launcher" -manifest "$manifest" -target-dir "$data/current" -game-exe "")")
done
a=$(median "${ours[@]}")
report "no-update launcher run (start to exit)" "$a"
report "curl fetching the same two URLs" "$b"
echo "ratio: $(ratio "$a" "$b")"

# 200 MB of real executable code as the update's files.
mkdir -p "$data/big/src/bin"
{ find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -name '*.dll' -print0 | sort -z | xargs -0 cat || true; } \
  | head -c 209715200 > "$data/big/all"
split -b 52428800 -d "$data/big/all" "$data/big/src/bin/part"; rm "$data/big/all"
"$bin/vanterholme-release" publish -key "$key" -src "$data/big/src" -version 0.9.2 -root "$VH_TEST_WWW/big" 2>/dev/null
manifest="$site/big/api/v1/updates/manifest.json"
archive_url="$site/big/downloads/vanterholme-0.9.2.zip"
echo "update archive: $(stat -c %s "$VH_TEST_WWW/big/downloads/vanterholme-0.9.2.zip") bytes for 209715200 bytes of files"

ours=(); theirs=(); peak=0
for _ in $(seq 3); do
  rm -rf "$data/install"; mkdir -p "$data/install"; echo "0.9.0" > "$data/install/version.txt"; sync
  /usr/bin/time -o "$data/time.txt" -f "%e %M" "$bin/VANTERHOLME_Launcher" -manifest "$manifest" \
    -target-dir "$data/install" -game-exe "" 2>"$data/launcher.log"
  grep -q "successfully updated" "$data/launcher.log" || { cat "$data/launcher.log"; exit 1; }
  read -r t m < "$data/time.txt"; ours+=("$t"); [ "$m" -gt "$peak" ] && peak=$m
  rm -rf "$data/plain"; mkdir -p "$data/plain"; sync
  t0=$(date +%s.%N)
  curl -sf -o "$data/plain/update.zip" "$archive_url"
  sha256sum "$data/plain/update.zip" >/dev/null
  unzip -o -q "$data/plain/update.zip" -d "$data/plain"
  t1=$(date +%s.%N); theirs+=("$(awk "BEGIN {print $t1 - $t0}")")
done
a=$(median "${ours[@]}"); b=$(median "${theirs[@]}")
report "200 MB update, launcher (whole run)" "$a"
report "curl -o + sha256sum + unzip -o" "$b"
echo "ratio: $(ratio "$a" "$b"); launcher peak memory $(awk "BEGIN {printf \"%.1f\", $peak / 1024}") MiB"
rm -rf "$data/install" "$data/plain" "$data/big"

"$bin/vh-micro-bench" --benchmark_min_time=0.2 2>/dev/null | grep -E "^BM_|^---|^Benchmark"
