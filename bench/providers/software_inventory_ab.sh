#!/usr/bin/env bash
# Two builds of the software inventory action alternated round by round, run
# by hand (not a test):
#   bench/providers/software_inventory_ab.sh BUILD_A BUILD_B [rounds] [runs] [mode]
# Each round runs software_inventory_action.sh (this tree's) with `runs` runs
# on each build, A first in odd rounds and B first in even ones, so both see
# the same load. Prints, per round and build, the action's median wall time,
# the median ratio to the yardstick, cimomd's CPU per run (ticks, and its CPU
# clock), the median ratio of that CPU to the yardstick's, the first run of
# the fresh cimomd (wall, CPU, and their ratios to the yardstick run right
# after it) and the report's digest; then the median of each over the rounds
# and the load. Equal digests are equal reports.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-3}
runs=${4:-5}
mode=${5:-product}
out=$(mktemp -d /tmp/sinvab.XXXXXX)
trap 'rm -rf "$out"' EXIT
one() {  # one <label> <build>: one bench run, its figures as one line
  "$here/software_inventory_action.sh" "$2" "$runs" "$mode" >"$out/last" 2>&1
  awk -v l="$1" '
    /^doSoftwareInventory/ {wall=$4}
    /^ratio run by run/ {ratio=$6}
    /^cimomd CPU per run/ {own=$5; kids=$8}
    /^cimomd CPU run by run/ {clk=$7}
    /^CPU ratio run by run/ {cratio=$7}
    /^first run of the fresh cimomd/ {fw=$7; fc=$10}
    /^yardstick after it/ {fr=$14; fcr=$16}
    /instances sha256/ {sha=$NF}
    END {printf "%s wall %s s ratio %s cpu %s s own %s s programs sha256 %s cpu-clock %s s cpu-ratio %s first %s s %s s CPU ratio %s CPU-ratio %s\n", l, wall, ratio, own, kids, sha, clk, cratio, fw, fc, fr, fcr}' "$out/last"
}
echo "machine: $(nproc) cores; $(uptime)"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then one A "$a"; one B "$b"; else one B "$b"; one A "$a"; fi | tee -a "$out/all"
done
med() { sort -n | awk '{v[NR]=$1} END {printf "%.3f", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2)}'; }
for l in A B; do
  grep "^$l " "$out/all" >"$out/$l"
  echo "$l ($mode, $rounds rounds of $runs runs): wall $(awk '{print $3}' "$out/$l" | med) s," \
    "ratio $(awk '{print $6}' "$out/$l" | med), cimomd CPU $(awk '{print $17}' "$out/$l" | med) s" \
    "(CPU clock; ticks $(awk '{print $8}' "$out/$l" | med) s own, $(awk '{print $11}' "$out/$l" | med) s programs)," \
    "CPU ratio $(awk '{print $20}' "$out/$l" | med); first run of a fresh cimomd: wall" \
    "$(awk '{print $22}' "$out/$l" | med) s, CPU $(awk '{print $24}' "$out/$l" | med) s, ratios wall" \
    "$(awk '{print $28}' "$out/$l" | med) CPU $(awk '{print $30}' "$out/$l" | med);" \
    "digests: $(awk '{print $15}' "$out/$l" | sort -u | tr '\n' ' ')"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
