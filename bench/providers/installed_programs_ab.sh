#!/usr/bin/env bash
# Two builds of the installed-programs enumeration through cimomd alternated
# round by round, run by hand (not a test):
#   bench/providers/installed_programs_ab.sh BUILD_A BUILD_B [rounds] [runs]
# Each round runs installed-programs-cimomd.sh (this tree's) with `runs` runs
# on each build, A first in odd rounds and B first in even ones, so both see
# the same load. Prints per round and build the median wall time of the curl
# request and of dpkg-query -W, cimomd's CPU per request (its own and its
# children's) and dpkg-query's, and the ratios; then the median of each over
# the rounds and the load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-4}
runs=${4:-20}
out=$(mktemp -d /tmp/programsab.XXXXXX)
trap 'rm -rf "$out"' EXIT
one() {  # one <label> <build>: one bench run, its figures as one line
  "$here/installed-programs-cimomd.sh" "$2" "$runs" >"$out/last" 2>&1
  awk -v l="$1" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
    /^dpkg-query -W:/ {dw=$4}
    /^curl, the same request:/ {cw=$6}
    /^cimomd CPU per request:/ {cc=$11}
    /^dpkg-query CPU per run:/ {dc=$5}
    END {printf "%s wall %s s dpkg %s s ratio %.2f cpu %s s dpkg %s s ratio %.2f load %s\n",
         l, cw, dw, (dw > 0 ? cw/dw : 0), cc, dc, (dc > 0 ? cc/dc : 0), load}' "$out/last"
}
echo "machine: $(nproc) cores; $(uptime)"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then one A "$a"; one B "$b"; else one B "$b"; one A "$a"; fi | tee -a "$out/all"
done
med() { sort -n | awk '{v[NR]=$1} END {printf "%.3f", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2)}'; }
for l in A B; do
  grep "^$l " "$out/all" >"$out/$l"
  echo "$l ($rounds rounds of $runs runs): wall ratio $(awk '{print $9}' "$out/$l" | med)" \
    "(curl $(awk '{print $3}' "$out/$l" | med) s, dpkg-query $(awk '{print $6}' "$out/$l" | med) s)," \
    "CPU ratio $(awk '{print $17}' "$out/$l" | med)" \
    "(cimomd $(awk '{print $11}' "$out/$l" | med) s, dpkg-query $(awk '{print $14}' "$out/$l" | med) s)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
