#!/usr/bin/env bash
# The update's extraction versus bsdtar on two archives: 20,000 small files in 200 folders
# (the per-entry cost), and a 200 MB game of real x86-64 code (the per-byte cost). Each run
# extracts over a copy of the install it updates, as a player's update does. Wall time is the
# median of RUNS. OTHER_BENCH=path compares a second build of vh-update-bench (an older tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
data="$root/build/bench-data"
mkdir -p "$data"

small="$data/small-files.zip"
if [ ! -f "$small" ]; then
  python3 - "$small" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(20000):
        z.writestr("data/%03d/file-%05d.txt" % (i % 200, i), ("entry %d " % i) * 40)
PY
fi
# The same files with the file list a release carries, applied over an install that has the
# list too: the plan's cost (both lists read, every file matched) on top of the same work.
listed="$data/small-files-listed.zip"
if [ ! -f "$listed" ]; then
  python3 - "$small" "$listed" <<'PY'
import hashlib, sys, zipfile
rows, folders = [], set()
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for info in src.infolist():
        data = src.read(info)
        z.writestr(info.filename, data)
        rows.append((info.filename, "file\t%s\t%d\t%s" % (hashlib.sha256(data).hexdigest(), len(data), info.filename)))
        parts = info.filename.split("/")
        for i in range(1, len(parts)):
            folders.add("/".join(parts[:i]))
    rows += [(f, "folder\t" + f) for f in folders]
    rows.sort(key=lambda r: r[0].encode())
    z.writestr(".vanterholme/file-list.txt", "vanterholme file list 1\n" + "".join(r[1] + "\n" for r in rows) + "end\n")
PY
fi
big="$data/big-update.zip"
if [ ! -f "$big" ]; then
  { find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows -name '*.dll' -print0 | sort -z | xargs -0 cat || true; } \
    | head -c 200000000 > "$data/VANTERHOLME-200M.exe"
  (cd "$data" && rm -f "$big" && python3 -c "
import zipfile; z = zipfile.ZipFile('$big', 'w', zipfile.ZIP_DEFLATED); z.write('VANTERHOLME-200M.exe', 'VANTERHOLME.exe'); z.close()")
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target vh-update-bench >/dev/null
ours="$root/build/bench/bin/vh-update-bench"

out="$data/update-out"
# measure NAME ARCHIVE COMMAND...: median wall seconds over $runs runs, each over a fresh copy
# of the archive's own content (an install that the update replaces file by file).
measure() {
  local name="$1" archive="$2"; shift 2
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"; bsdtar -xf "$archive" -C "$out"; sync
    if ! /usr/bin/time -o "$data/time.txt" -f "%e" "$@" >/dev/null 2>"$data/stderr.txt"; then
      echo "$name failed: $(cat "$data/time.txt" "$data/stderr.txt")" >&2
      exit 1
    fi
    times+=("$(tail -1 "$data/time.txt")")
  done
  local t
  t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-34s %7.2f s\n' "$name" "$t"
  eval "result_${name//[^a-zA-Z0-9]/_}=$t"
}

for archive in "$small" "$big"; do
  echo "== $(basename "$archive"): $(stat -c %s "$archive") bytes"
  measure "update (native)" "$archive" "$ours" "$archive" "$out"
  measure "update without flush" "$archive" "$ours" -no-flush "$archive" "$out"
  measure "bsdtar -xf" "$archive" bsdtar -xf "$archive" -C "$out"
  echo "ratio update/bsdtar: $(awk "BEGIN {printf \"%.2f\", $result_update__native_ / $result_bsdtar__xf}")"
  echo "ratio update/update without flush: $(awk "BEGIN {printf \"%.2f\", $result_update__native_ / $result_update_without_flush}")"
  if [ "$archive" = "$small" ]; then
    measure "update with a file list" "$listed" "$ours" "$listed" "$out"
    echo "ratio with a list/without: $(awk "BEGIN {printf \"%.2f\", $result_update_with_a_file_list / $result_update__native_}")"
  fi
  if [ -n "${OTHER_BENCH:-}" ]; then
    measure "update (other build)" "$archive" "$OTHER_BENCH" "$archive" "$out"
    echo "ratio update/other: $(awk "BEGIN {printf \"%.2f\", $result_update__native_ / $result_update__other_build_}")"
    echo "ratio without flush/other: $(awk "BEGIN {printf \"%.2f\", $result_update_without_flush / $result_update__other_build_}")"
  fi
done
