# Sourced by the whole-program benchmarks: the median of figures, and one command's wall time
# in seconds (its output and its exit status dropped: a figure, not a verdict).
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
clock() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N); awk "BEGIN {print $t1 - $t0}"; }
