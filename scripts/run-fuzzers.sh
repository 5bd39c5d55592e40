#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build tree over its seed corpus, then for SECONDS more on fresh
# inputs. A crash fails the run and leaves the input under build/fuzz-findings.
set -euo pipefail
tree="$1"; seconds="${2:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
fuzzers=("$tree"/bin/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "run-fuzzers: no fuzzers in $tree/bin" >&2
  exit 1
fi
passed=0; failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  seeds="$root/fuzz/corpus/$name"
  work="$tree/corpus-work/$name"; findings="$root/build/fuzz-findings/$name"
  mkdir -p "$work" "$findings"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -artifact_prefix="$findings/" \
       "$work" "$seeds" >"$tree/$name-fuzz.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'Done [0-9]* runs' "$tree/$name-fuzz.log" | tail -1))"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED, see $tree/$name-fuzz.log and $findings" >&2
    tail -30 "$tree/$name-fuzz.log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzzers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
