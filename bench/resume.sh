#!/usr/bin/env bash
# A 200 MB update resumed from half against the same update downloaded whole, natively,
# the launcher against nginx over HTTPS on loopback: wall time of the whole start (download,
# digest, extraction) and the archive's bytes on the wire (nginx's $body_bytes_sent). A third
# row keeps the whole verified archive, as after an extraction that failed: no request, the
# digest read from the disk and the extraction. Median of RUNS. Runs itself inside the test
# servers' namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${VH_TEST_WWW:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target VANTERHOLME_Launcher vanterholme-release >/dev/null
  exec "$root/tests/servers/run_with_servers.sh" --work "$root/build/bench-servers" -- bash "$0"
fi
runs="${RUNS:-5}"
bin="$root/build/bench/bin"
data="$root/build/bench-data/resume"
rm -rf "$data"; mkdir -p "$data"
site="https://$VH_TEST_HOST:$VH_TEST_NGINX_PORT"
key="$root/build/devkey/vanterholme-dev.key"
log="$VH_TEST_NGINX_RANGE_LOG"

. "$root/bench/timing.sh"

# 200 MB that deflate cannot shrink, as a game's compressed textures and sounds: the archive
# is as large as its files, so half of it is 100 MB.
mkdir -p "$data/src/data"
head -c 209715200 /dev/urandom > "$data/all"
split -b 52428800 -d "$data/all" "$data/src/data/pack"; rm "$data/all"
"$bin/vanterholme-release" publish -key "$key" -src "$data/src" -version 0.9.2 -root "$VH_TEST_WWW/resume" 2>/dev/null
manifest="$site/resume/api/v1/updates/manifest.json"
archive="$VH_TEST_WWW/resume/downloads/vanterholme-0.9.2.zip"
size=$(stat -c %s "$archive")
sha=$(sha256sum "$archive" | cut -d' ' -f1)
etag=$(curl -sfI "$site/resume/downloads/vanterholme-0.9.2.zip" | tr -d '\r' | sed -n 's/^[Ee][Tt]ag: //p')
half=$((size / 2))
echo "update archive: $size bytes for 209715200 bytes of files; kept half: $half bytes"
echo "(RUNS=$runs; wall time of the launcher's whole start, median)"

# nginx logs a request just after sending its answer, so the launcher may end before its
# last request is in the log. With its one worker nginx logs requests in the order they end:
# once a request of our own made afterwards is logged, so is every earlier one (30 s bound).
# Each run is a subshell of its own, so the marker is named by the time, never by a count.
settle() {
  local marker="/vh-settle-$BASHPID-$(date +%s%N)"
  curl -s -o /dev/null "$site$marker" || true
  for _ in $(seq 1500); do
    grep -qF -- "$marker " "$log" && return 0
    sleep 0.02
  done
  echo "nginx did not log $marker within 30 s" >&2
  exit 1
}

# run KEPT: one start over an install at 0.9.0 whose staging folder keeps KEPT bytes of the
# archive and their record; prints "seconds bytes-on-the-wire".
run() {
  local kept="$1" stage="$data/install/.update_stage"
  rm -rf "$data/install"; mkdir -p "$stage"; echo "0.9.0" > "$data/install/version.txt"
  if [ "$kept" -gt 0 ]; then
    head -c "$kept" "$archive" > "$stage/update.zip"
    printf 'vanterholme download record 1\nsha256\t%s\nsize\t%s\netag\t%s\nend\n' "$sha" "$size" "$etag" \
      > "$stage/download-record"
  fi
  sync
  local before t0 t1
  before=$(wc -l < "$log")
  t0=$(date +%s.%N)
  "$bin/VANTERHOLME_Launcher" -manifest "$manifest" -target-dir "$data/install" -game-exe "" 2>"$data/launcher.log"
  t1=$(date +%s.%N)
  grep -q "successfully updated" "$data/launcher.log" || { cat "$data/launcher.log" >&2; exit 1; }
  settle
  local wire
  wire=$(tail -n +"$((before + 1))" "$log" | awk '$1 ~ /vanterholme-0\.9\.2\.zip$/ {s += $NF} END {print s + 0}')
  echo "$(awk "BEGIN {print $t1 - $t0}") $wire"
}

for kept in 0 "$half" "$size"; do
  times=(); wire=0
  for _ in $(seq "$runs"); do read -r t w < <(run "$kept"); times+=("$t"); wire=$w; done
  case "$kept" in
    0) name="fresh download" ;;
    "$size") name="whole archive kept (no request)" ;;
    *) name="resumed from half" ;;
  esac
  printf '%-34s %8.3f s  %11d bytes on the wire\n' "$name" "$(median "${times[@]}")" "$wire"
done
rm -rf "$data"
