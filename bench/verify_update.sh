#!/usr/bin/env bash
# `vanterholme-release verify` that runs the launcher's update over an install kept in memory,
# against the verify of an earlier revision that checked the archive step by step without it:
# the median wall time of RUNS (default 5) over the release of 200 MB of executable code (a 65 MB
# archive, as bench/verify.sh makes it), served over loopback HTTPS and from the web root, with
# their ratio; then the peak resident memory of each verifying a release of 1 GB (GIB_BYTES).
# Figures only, no pass or fail. The earlier revision is VH_VERIFY_BEFORE (default 34f2065, the
# last without the update in verify), built once into build/bench-before. Runs itself inside the
# test servers' namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
before_rev="${VH_VERIFY_BEFORE:-34f2065}"
before="$root/build/bench-before"
if [ -z "${VH_TEST_WWW:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target vanterholme-release >/dev/null
  if [ ! -x "$before/build/bin/vanterholme-release" ] || [ "$(cat "$before/rev" 2>/dev/null)" != "$before_rev" ]; then
    rm -rf "$before"; mkdir -p "$before/src"
    git -C "$root" archive "$before_rev" | tar -x -C "$before/src"
    cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=ON >/dev/null
    cmake --build "$before/build" --target vanterholme-release -j "${JOBS:-3}" >/dev/null
    echo "$before_rev" > "$before/rev"
  fi
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/bench-servers" -- bash "$0"
fi
runs="${RUNS:-5}"
after_tool="$root/build/bench/bin/vanterholme-release"
before_tool="$before/build/bin/vanterholme-release"
data="$root/build/bench-data/verify-update"
rm -rf "$data"; mkdir -p "$data"
site="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT"
key="$root/build/devkey/vanterholme-dev.key"
pub="$(cat "$root/build/devkey/vanterholme-dev.pub")"

. "$root/bench/timing.sh"
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
report() { printf '%-52s %8.4f s\n' "$1" "$2"; }

# A release folder of `bytes` bytes of executable code in 16 MiB files, published at `name`.
release() {
  local name="$1" bytes="$2"
  local dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows each
  each=$(find "$dlls" -name '*.dll' -print0 | du -cb --files0-from=- | tail -1 | cut -f1)
  mkdir -p "$data/$name/bin"
  for _ in $(seq $(( bytes / each + 1 ))); do
    find "$dlls" -name '*.dll' -print0 | sort -z | xargs -0 cat
  done 2>/dev/null | head -c "$bytes" > "$data/$name.all" || true
  split -b 16777216 -d -a 3 "$data/$name.all" "$data/$name/bin/part"; rm "$data/$name.all"
  "$after_tool" publish -key "$key" -src "$data/$name" -version 1.0.0 -root "$VH_TEST_WWW/$name" 2>/dev/null
  echo "$name: $(stat -c %s "$VH_TEST_WWW/$name/downloads/vanterholme-1.0.0.zip") bytes archived"
}

release verify200 "${SOURCE_BYTES:-210000000}"
url="$site/verify200/api/v1/updates/manifest.json"
"$after_tool" verify -pubkey "$pub" "$url" | tail -1
served_before=(); served_after=(); local_before=(); local_after=()
for _ in $(seq "$runs"); do
  served_before+=("$(clock "$before_tool" verify -pubkey "$pub" "$url")")
  served_after+=("$(clock "$after_tool" verify -pubkey "$pub" "$url")")
  local_before+=("$(clock "$before_tool" verify -pubkey "$pub" -root "$VH_TEST_WWW/verify200" "$url")")
  local_after+=("$(clock "$after_tool" verify -pubkey "$pub" -root "$VH_TEST_WWW/verify200" "$url")")
done
sb=$(median "${served_before[@]}"); sa=$(median "${served_after[@]}")
lb=$(median "${local_before[@]}"); la=$(median "${local_after[@]}")
report "verify, served, $before_rev (step by step)" "$sb"
report "verify, served, this tree (the launcher's update)" "$sa"
report "verify -root, $before_rev" "$lb"
report "verify -root, this tree" "$la"
echo "ratio served this tree / $before_rev: $(awk "BEGIN {printf \"%.2f\", $sa / $sb}")"
echo "ratio -root this tree / $before_rev: $(awk "BEGIN {printf \"%.2f\", $la / $lb}")"
rm -rf "$data/verify200" "$VH_TEST_WWW/verify200"

release verify1g "${GIB_BYTES:-1073741824}"
url="$site/verify1g/api/v1/updates/manifest.json"
echo "peak resident memory verifying 1 GB, served, $before_rev: $(peak_kib "$before_tool" verify -pubkey "$pub" "$url") KiB"
echo "peak resident memory verifying 1 GB, served, this tree: $(peak_kib "$after_tool" verify -pubkey "$pub" "$url") KiB"
echo "peak resident memory verifying 1 GB, -root, this tree: $(peak_kib "$after_tool" verify -pubkey "$pub" -root "$VH_TEST_WWW/verify1g" "$url") KiB"
rm -rf "$data" "$VH_TEST_WWW/verify1g"
