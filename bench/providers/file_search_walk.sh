#!/usr/bin/env bash
# The walk of software inventory's search, run by hand (not a test),
# alternated run by run with find over the same tree:
#   bench/providers/file_search_walk.sh [build-dir] [runs] [root]
# Each run is one `software_inventory_bench --walk ROOT` (a recursive rule
# whose name matches nothing, with the skip-file check of every folder; "/"
# by default) and one `find ROOT -xdev`; prints both wall times (GNU time -v;
# median and range), the median of the ratios run by run, the entries find
# counts, the load average and the cores. The first pair is a warm-up and is
# not counted.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
root=${3:-/}
bench="$build/bench/providers/providers_software_inventory_bench"
out=$(mktemp -d /tmp/file-search-walk.XXXXXX)
trap 'rm -rf "$out"' EXIT
wall() {  # wall <command...>: the elapsed seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '
    /Elapsed/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}'
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
echo "machine: $(nproc) cores; $(uptime)"
echo "entries find counts below $root: $(find "$root" -xdev 2>/dev/null | wc -l)"
echo "search: $("$bench" --walk "$root")"
: >"$out/a"; : >"$out/b"; : >"$out/r"
for _ in $(seq "$runs"); do
  a=$(wall "$bench" --walk "$root")
  b=$(wall find "$root" -xdev)
  echo "$a" >>"$out/a"
  echo "$b" >>"$out/b"
  echo "$a $b" | awk '{print ($2 > 0 ? $1/$2 : 0)}' >>"$out/r"
done
echo "search --walk $root, s:  $(stats <"$out/a")"
echo "find $root -xdev, s:     $(stats <"$out/b")"
echo "ratio run by run:       $(stats <"$out/r")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
