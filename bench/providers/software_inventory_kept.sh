#!/usr/bin/env bash
# A software inventory rule that keeps every file of a large tree, run by
# hand (not a test), alternated run by run with `find` over the same tree:
#   bench/providers/software_inventory_kept.sh [build-dir] [files] [runs]
# The tree (FILES files, default 100000, 1,000 to a folder, all named *.dat,
# empty) is made once at TREE (default /tmp/sinvkept-tree.FILES) and kept,
# so that the reports of two builds can be compared; the system runs as the demo runs
# it (bench_system.sh) with one rule more in its stored policy: Name "*.dat",
# PathType 1 over the tree, subfolders searched, no file or product details.
# Each run calls doSoftwareInventory (walk, report, signing, post); the
# yardstick is `find TREE -name '*.dat'`. Prints per run the action's wall
# time, the yardstick's, cimomd's own CPU time of the run (every thread's,
# from its CPU clock; the programs it runs, dpkg-query among them, are given
# apart, as their total over the runs), cimomd's resident size before and after the run and its
# peak during it (VmHWM, reset before each run through clear_refs; its
# resident size before the first, uncounted run too), and the
# report the test management point received (its size and the SHA-256 of the
# decoded instance lines: equal digests are equal reports); then the
# medians, the ratio of cimomd's CPU to the yardstick's wall time, the peak
# over the report's size, the cost of a SHA-1 over the report's bytes (the
# digest the body's signature takes, with `openssl dgst`), the load average
# and the core count. MAX_MESSAGE_BYTES sets wexcm.mpe.max_message_bytes
# (the client's bound on a message); the test management point refuses
# bodies above its own bound (tests/mp/mpserver.py, MAX_BODY), so a larger
# report is measured up to the refusal. KEEP=1 keeps the temporary root.
# PERF=FILE records cimomd's CPU profile over the counted runs into FILE
# (perf record; PERF_ARGS adds options, e.g. "-g").
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
files=${2:-100000}
runs=${3:-3}
# shellcheck source=bench_system.sh
source "$here/bench/providers/bench_system.sh"
bench_system_start sinvkept --set registration=0 --set policy_set=base+software-inventory
stop_cimomd
tree=${TREE:-/tmp/sinvkept-tree.$files}
[ -d "$tree" ] || /usr/bin/python3 - "$tree" "$files" <<'PY'
import os, sys
tree, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(tree, "d%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "file%07d.dat" % i), "w").close()
PY
printf '#pragma namespace("kovo/policy")\ninstance of OrvaneKovo_InventoryFilteringRule { RuleID = "KEPT"; PolicyInstanceID = "KEPT"; CaseSensitiveMatch = FALSE; Name = "*.dat"; PathType = 1; PathName = "%s"; PathSearchSubdirectories = TRUE; };\n' \
  "$tree" >"$root/rule.mof"
"$bin/mofcomp" -n kovo/policy "$root/rule.mof" >/dev/null
[ -z "${MAX_MESSAGE_BYTES:-}" ] ||
  echo "wexcm.mpe.max_message_bytes = $MAX_MESSAGE_BYTES" >>"$root/etc/opt/brindle/wexcm/wexcm.conf"
start_cimomd
echo "machine: $(nproc) cores; $(uptime)"
echo "files kept by the rule: $(find "$tree" -name '*.dat' | wc -l)"
now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b - a) / 1e9}'; }
# cimomd's own CPU time, every thread's (those ended too), to the
# nanosecond: the process's CPU clock; the 10 ms ticks of /proc/<pid>/stat
# where it cannot be read. The programs it runs are not in it (kids).
cpu() {
  /usr/bin/python3 -c 'import sys, time; print("%.4f" % time.clock_gettime(((~int(sys.argv[1])) << 3) | 2))' "$1" 2>/dev/null ||
    awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); printf "%.3f", ($12+$13)/hz}' "/proc/$1/stat"
}
# The CPU time of the programs it ran and waited for, in ticks.
kids() { awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); printf "%.3f", ($14+$15)/hz}' "/proc/$1/stat"; }
kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
last_report() {
  /usr/bin/python3 - "$root/mp/requests.jsonl" <<'PY'
import hashlib, json, sys
last = None
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("notes", {}).get("endpoint") == "MP_SinvEndpoint":
        last = e
if last is None:
    print("none 0 0 -")
else:
    n = last["notes"]
    inst = n.get("report_instances", "")
    print(n.get("report", "refused:%s" % last.get("status")), n.get("report_size", 0),
          len(inst.splitlines()) if inst else 0, hashlib.sha256(inst.encode()).hexdigest())
PY
}
rss_start=$(kb "$cimomd" VmRSS)
# The first run (its page faults, the policy cache) is not counted.
# A refused post fails the action (returned: 1): it is measured all the same.
"$here/scripts/cim-invoke.sh" "$socket" doSoftwareInventory PolicyID "{bench}" TriggerMessage "" >/dev/null || true
mp_settled
printf '%-4s %8s %8s %8s %9s %9s %9s  %s\n' run action find cpu rss0_MB peak_MB rss1_MB report
: >"$root/rows"
if [ -n "${PERF:-}" ]; then
  # shellcheck disable=SC2086
  perf record -q ${PERF_ARGS:-} -o "$PERF" -p "$cimomd" 2>/dev/null &
  perf_pid=$!
  sleep 0.5  # perf attaches before the first counted run
fi
k0=$(kids "$cimomd")
for r in $(seq "$runs"); do
  echo 5 >"/proc/$cimomd/clear_refs" 2>/dev/null || true
  rss0=$(kb "$cimomd" VmRSS)
  c0=$(cpu "$cimomd")
  t0=$(now)
  out=$("$here/scripts/cim-invoke.sh" "$socket" doSoftwareInventory PolicyID "{bench}" TriggerMessage "" | tr '\n' ' ' || true)
  t1=$(now)
  c1=$(cpu "$cimomd")
  peak=$(kb "$cimomd" VmHWM)
  rss1=$(kb "$cimomd" VmRSS)
  mp_settled
  f0=$(now)
  find "$tree" -name '*.dat' >/dev/null
  f1=$(now)
  rep=$(last_report)
  a=$(secs "$t0" "$t1")
  f=$(secs "$f0" "$f1")
  c=$(awk -v a="$c0" -v b="$c1" 'BEGIN {printf "%.3f", b - a}')
  printf '%-4s %8s %8s %8s %9.1f %9.1f %9.1f  %s (%s)\n' "$r" "$a" "$f" "$c" \
    "$(echo "$rss0/1024" | bc -l)" "$(echo "$peak/1024" | bc -l)" "$(echo "$rss1/1024" | bc -l)" "$rep" "$out"
  echo "$a $f $c $rss0 $peak $rss1 $rep" >>"$root/rows"
done
k1=$(kids "$cimomd")
if [ -n "${PERF:-}" ]; then
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi
med() { sort -n | awk '{v[NR]=$1} END {printf "%.3f", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2)}'; }
size=$(awk '{print $8}' "$root/rows" | tail -1)
head -c "$size" /dev/urandom >"$root/sha1.bytes" 2>/dev/null || true
: >"$root/sha1.empty"
e0=$(now)
openssl dgst -sha1 "$root/sha1.empty" >/dev/null
e1=$(now)
s0=$(now)
openssl dgst -sha1 "$root/sha1.bytes" >/dev/null
s1=$(now)
sig=$(awk -v a="$(secs "$s0" "$s1")" -v b="$(secs "$e0" "$e1")" 'BEGIN {printf "%.3f", (a > b ? a - b : 0)}')
echo "action median $(awk '{print $1}' "$root/rows" | med) s; find median $(awk '{print $2}' "$root/rows" | med) s"
echo "cimomd CPU median $(awk '{print $3}' "$root/rows" | med) s; ratio cpu/find run by run median" \
  "$(awk '{print ($2 > 0 ? $3/$2 : 0)}' "$root/rows" | med); SHA-1 over the report ($size bytes): $sig s;" \
  "ratio (cpu - sha1)/find median $(awk -v s="$sig" '{print ($2 > 0 ? ($3-s)/$2 : 0)}' "$root/rows" | med)"
echo "CPU of the programs cimomd ran: $(awk -v a="$k0" -v b="$k1" -v n="$runs" 'BEGIN {printf "%.3f", (b - a) / n}') s a run (not in cimomd's CPU)"
echo "peak over report size median $(awk '{print ($8 > 0 ? $5*1024/$8 : 0)}' "$root/rows" | med)" \
  "(the peak less the resident size before: $(awk '{print ($8 > 0 ? ($5-$4)*1024/$8 : 0)}' "$root/rows" | med));" \
  "resident after less before median $(awk '{print ($6-$4)/1024}' "$root/rows" | med) MB"
echo "cimomd resident before the first run $(echo "$rss_start/1024" | bc -l | xargs printf '%.1f') MB, after the last" \
  "$(kb "$cimomd" VmRSS | awk '{printf "%.1f", $1/1024}') MB"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
