#!/usr/bin/env bash
# Runs named stages one after another, stops at the first that fails, and ends with how long
# each took (also when one failed), so a slow run shows where its time went:
#   stages.sh NAME COMMAND [NAME COMMAND]...
# Each COMMAND is one shell command line.
set -uo pipefail

names=() seconds=() outcome=()
started=$(date +%s)

report() {
  echo
  echo "== time per stage"
  local i
  for i in "${!names[@]}"; do
    printf '  %-16s %3d:%02d  %s\n' "${names[$i]}" $((seconds[i] / 60)) $((seconds[i] % 60)) "${outcome[$i]}"
  done
  local total=$(($(date +%s) - started))
  printf '  %-16s %3d:%02d\n' "total" $((total / 60)) $((total % 60))
}
trap report EXIT

while [ $# -ge 2 ]; do
  name=$1 command=$2
  shift 2
  echo "== $name: $command"
  begin=$(date +%s)
  bash -c "$command"
  status=$?
  names+=("$name") seconds+=($(($(date +%s) - begin)))
  if [ "$status" -ne 0 ]; then
    outcome+=("FAILED (exit status $status)")
    exit "$status"
  fi
  outcome+=("ok")
done
