#!/usr/bin/env bash
# A search that keeps every file, run by hand (not a test), alternated run by
# run with find over the same tree:
#   bench/providers/file_search_many.sh [build-dir] [files] [runs]
# Makes (once, kept for later calls) a tree of empty files below
# /tmp/file-search-many-<files>: folders of 1,000 files, names of 20
# characters. Each run is one `software_inventory_bench --keep TREE` (a
# recursive rule taking every name) and one `find TREE -name '*'`; prints both
# wall times and peak resident sizes (GNU time -v; median and range), the
# ratio of the medians, the records kept, the load average and the cores.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
files=${2:-1000000}
runs=${3:-3}
tree=/tmp/file-search-many-$files
if [ ! -e "$tree/.complete" ]; then
  /usr/bin/python3 - "$tree" "$files" <<'PY'
import os, sys
tree, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    folder = os.path.join(tree, "d%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "file-%015d" % i), "w").close()
open(os.path.join(tree, ".complete"), "w").close()
PY
fi
bench="$build/bench/providers/providers_software_inventory_bench"
measure() {  # measure <command...>: "wall-seconds peak-kB" as GNU time reports them
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '
    /Elapsed/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]}
    /Maximum resident/ {m=$2}
    END {print s, m}'
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
echo "machine: $(nproc) cores; $(uptime)"
echo "search: $("$bench" --keep "$tree")"
: >"$tree.a"; : >"$tree.b"; : >"$tree.am"; : >"$tree.bm"
for _ in $(seq "$runs"); do
  read -r s m < <(measure "$bench" --keep "$tree")
  echo "$s" >>"$tree.a"; echo "$m" >>"$tree.am"
  read -r s m < <(measure find "$tree" -name '*')
  echo "$s" >>"$tree.b"; echo "$m" >>"$tree.bm"
done
echo "search keeping every file, s:  $(stats <"$tree.a")"
echo "find -name '*', s:             $(stats <"$tree.b")"
echo "search peak resident, kB:      $(stats <"$tree.am")"
echo "find peak resident, kB:        $(stats <"$tree.bm")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$tree.a" "$tree.b" "$tree.am" "$tree.bm"
