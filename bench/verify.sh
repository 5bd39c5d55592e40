#!/usr/bin/env bash
# `vanterholme-release verify` of a served release with a 65 MB archive, over loopback HTTPS
# (nginx), against curl fetching the same archive and sha256sum hashing it (and, for the
# check that also reads every entry's data, against that plus unzip -t). Median wall time
# of RUNS (default 7) and their ratio; no pass or fail. Runs itself inside the test servers'
# namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${VH_TEST_WWW:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vanterholme-release >/dev/null
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/bench-servers" -- bash "$0"
fi
runs="${RUNS:-7}"
bin="$root/build/bench/bin"
data="$root/build/bench-data/verify"
rm -rf "$data"; mkdir -p "$data/src/bin"
site="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT"
key="$root/build/devkey/vanterholme-dev.key"
pub="$(cat "$root/build/devkey/vanterholme-dev.pub")"

. "$root/bench/timing.sh"
report() { printf '%-44s %8.4f s\n' "$1" "$2"; }

# Executable code, as a game's update mostly is, until the deflated archive is about 65 MB.
{ find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -name '*.dll' -print0 | sort -z | xargs -0 cat || true; } \
  | head -c "${SOURCE_BYTES:-210000000}" > "$data/all"
split -b 16777216 -d "$data/all" "$data/src/bin/part"; rm "$data/all"
"$bin/vanterholme-release" publish -key "$key" -src "$data/src" -version 1.0.0 -root "$VH_TEST_WWW/verify" 2>/dev/null
archive="$VH_TEST_WWW/verify/downloads/vanterholme-1.0.0.zip"
echo "archive: $(stat -c %s "$archive") bytes"
manifest="$site/verify/api/v1/updates/manifest.json"
archive_url="$site/verify/downloads/vanterholme-1.0.0.zip"
"$bin/vanterholme-release" verify -pubkey "$pub" "$manifest" | tail -1

fetch_and_hash() { curl -sf -o "$data/plain.zip" "$archive_url" && sha256sum "$data/plain.zip"; }
fetch_hash_test() { fetch_and_hash && unzip -tq "$data/plain.zip"; }
full=(); names=(); theirs=(); tested=()
for _ in $(seq "$runs"); do
  full+=("$(clock "$bin/vanterholme-release" verify -pubkey "$pub" "$manifest")")
  names+=("$(clock "$bin/vanterholme-release" verify -pubkey "$pub" -names-only "$manifest")")
  theirs+=("$(clock fetch_and_hash)")
  tested+=("$(clock fetch_hash_test)")
done
a=$(median "${full[@]}"); n=$(median "${names[@]}"); b=$(median "${theirs[@]}"); t=$(median "${tested[@]}")
report "verify (documents, download, digest, entries' data)" "$a"
report "verify -names-only" "$n"
report "curl -o + sha256sum of the archive" "$b"
report "curl -o + sha256sum + unzip -tq" "$t"
echo "ratio verify -names-only / curl + sha256sum: $(awk "BEGIN {printf \"%.2f\", $n / $b}")"
echo "ratio verify / curl + sha256sum: $(awk "BEGIN {printf \"%.2f\", $a / $b}")"
echo "ratio verify / curl + sha256sum + unzip -tq: $(awk "BEGIN {printf \"%.2f\", $a / $t}")"
rm -rf "$data" "$VH_TEST_WWW/verify"
