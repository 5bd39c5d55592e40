#!/usr/bin/env bash
# Runs named stages one after another, stops at the first that fails, and ends with how long
# each took (also when one failed), so a slow run shows where its time went:
#   stages.sh [--finally NAME COMMAND] NAME COMMAND [NAME COMMAND]...
# Each COMMAND is one shell command line. The --finally stage runs last whatever the others
# did (a check of what they left behind); the exit status is the first failed stage's.
set -uo pipefail

names=() seconds=() outcome=()
started=$(date +%s)
final_name="" final_command=""
if [ "${1:-}" = --finally ]; then
  final_name=$2 final_command=$3
  shift 3
fi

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

run_stage() {  # name, command: 0 when it passed, else its exit status
  echo "== $1: $2"
  local begin status
  begin=$(date +%s)
  bash -c "$2"
  status=$?
  names+=("$1") seconds+=($(($(date +%s) - begin)))
  if [ "$status" -ne 0 ]; then
    outcome+=("FAILED (exit status $status)")
  else
    outcome+=("ok")
  fi
  return "$status"
}

failed=0
while [ $# -ge 2 ]; do
  run_stage "$1" "$2" || { failed=$?; break; }
  shift 2
done
if [ -n "$final_name" ]; then
  run_stage "$final_name" "$final_command" || { [ "$failed" -ne 0 ] || failed=$?; }
fi
exit "$failed"
