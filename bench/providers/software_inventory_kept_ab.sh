#!/usr/bin/env bash
# Two builds of the kept-files software inventory alternated round by round,
# run by hand (not a test):
#   bench/providers/software_inventory_kept_ab.sh BUILD_A BUILD_B [files] [rounds] [runs]
# Each round runs software_inventory_kept.sh (this tree's, so both builds
# post to the same test management point) with `runs` runs on each build, A
# first in odd rounds and B first in even ones, so both see the same load.
# The yardstick is `find TREE -name '*.dat'` (software_inventory_kept.sh).
# Prints per round and build the medians of the action's wall time, the
# ratio of cimomd's CPU less the SHA-1 over the report to find's wall time,
# the peak over the report's size, cimomd's peak and resident sizes and the
# decoded instances' digest; then the median of each over the rounds and
# the load. Equal digests are equal reports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
files=${3:-100000}
rounds=${4:-3}
runs=${5:-3}
out=$(mktemp -d /tmp/sinvkeptab.XXXXXX)
trap 'rm -rf "$out"' EXIT
med() { sort -n | awk '{v[NR]=$1} END {printf "%.3f", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2)}'; }
one() {  # one <label> <build>: one bench run, its figures as one line
  "$here/software_inventory_kept.sh" "$2" "$files" "$runs" >"$out/last" 2>&1 || {
    echo "$1 failed:" >&2
    tail -5 "$out/last" >&2
    return 1
  }
  cp "$out/last" "$out/last.$1"
  rows() { awk -v c="$1" '$1 ~ /^[0-9]+$/ && NF >= 11 {print $c}' "$out/last" | med; }
  awk -v l="$1" -v peak="$(rows 6)" -v rss0="$(rows 5)" -v rss1="$(rows 7)" '
    $1 ~ /^[0-9]+$/ && NF >= 11 {sha=$11; size=$9}
    /^action median/ {wall=$3; find=$7}
    /^cimomd CPU median/ {cpu=$4; split($0, p, "ratio [(]cpu - sha1[)]/find median "); ratio=p[2]+0}
    /^peak over report size median/ {pr=$6}
    END {printf "%s wall %s find %s cpu %s ratio %.2f peak/report %s peak_MB %s rss0_MB %s rss1_MB %s size %s sha256 %s\n",
           l, wall, find, cpu, ratio, pr, peak, rss0, rss1, size, sha}' "$out/last"
}
echo "machine: $(nproc) cores; $(uptime)"
echo "A: $a"
echo "B: $b"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then one A "$a"; one B "$b"; else one B "$b"; one A "$a"; fi | tee -a "$out/all"
done
for l in A B; do
  grep "^$l " "$out/all" >"$out/$l" || continue
  echo "$l ($files files, $rounds rounds of $runs runs): wall $(awk '{print $3}' "$out/$l" | med) s," \
    "find $(awk '{print $5}' "$out/$l" | med) s, cimomd CPU $(awk '{print $7}' "$out/$l" | med) s," \
    "(cpu - sha1)/find $(awk '{print $9}' "$out/$l" | med), peak/report $(awk '{print $11}' "$out/$l" | med)," \
    "peak $(awk '{print $13}' "$out/$l" | med) MB, resident before $(awk '{print $15}' "$out/$l" | med) MB" \
    "after $(awk '{print $17}' "$out/$l" | med) MB; digests: $(awk '{print $NF}' "$out/$l" | sort -u | tr '\n' ' ')"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
