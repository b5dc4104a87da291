#!/usr/bin/env bash
# One software inventory action, run by hand (not a test), alternated run by
# run with the system's own tools over the same files:
#   bench/providers/software_inventory_action.sh [build-dir] [runs] [mode]
# The system runs as the demo runs it (the schema through
# scripts/install-schema.sh, cimomd with every plug-in of the build, the test
# management point with the demo's software inventory policy: the dpkg
# programs of /usr/bin and the *.cfg files below /etc/dpkg, with file and
# product details). The mode adds one rule to the stored policy:
#   root      (default) a rule over / whose name matches nothing, with the
#             skip-file check of every folder; paired with `find / -xdev`.
#   product   a rule with file and product details over the folder
#             PRODUCT_ROOT (default /usr/lib/x86_64-linux-gnu, not below it)
#             taking PRODUCT_NAME (default *.so*, about 1,000 files here);
#             paired with `find` over the same folder plus one
#             `dpkg-query -S` of every file it finds. A second system
#             without the rule runs in turn, so the rule's own cost (the
#             action with the rule less the action without it) is paired
#             with the yardstick too.
#   demo      no rule added (the report to compare across builds); paired
#             with `find /usr/bin /etc/dpkg`.
#   many      a rule without details over MANY_ROOT taking every name
#             (PathType 1, "*"); paired with `find MANY_ROOT -name '*'`.
# Each run calls doSoftwareInventory (walk, package look-ups, installed
# programs, report, signing, post). Prints the wall time of both (from the
# clock's nanoseconds around each command; median and range) and the median
# of the ratios run by run, the CPU time
# per run of cimomd itself and of the programs it ran (from /proc/<pid>/stat:
# the client's own work beside the wall time, which also holds the test
# management point's handling of the report), cimomd's peak resident size
# (VmHWM) after the runs, what the last report held (the number
# of its instances and the SHA-256 of the decoded instance lines the test
# management point logs: equal digests are equal reports), the load average
# and the core count. COLD=1 starts the first run and the yardstick after it
# from dropped kernel caches (root). FORKS=1 adds one run under strace that counts the
# programs cimomd runs. KEEP=1 keeps the temporary root. Also printed: the
# first run of the fresh cimomd (wall, CPU from its CPU clock) with the
# yardstick run right after it and the ratios of the two; cimomd's CPU run
# by run from its CPU clock (every thread, to the nanosecond), the
# yardstick's CPU (user and system, from wait4) and the median of their
# ratios run by run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
mode=${3:-root}
# shellcheck source=bench_system.sh
source "$here/bench/providers/bench_system.sh"
bench_system_start sinvbench --set registration=0 --set policy_set=base+software-inventory
# The mode's rule joins the stored policy.
stop_cimomd
product_root=${PRODUCT_ROOT:-/usr/lib/x86_64-linux-gnu}
product_name=${PRODUCT_NAME:-*.so*}
many_root=${MANY_ROOT:-/usr}
case $mode in
  root) extra='Name = "*.no-such-extension"; PathType = 0; PathSearchSubdirectories = TRUE;' ;;
  product) extra="Name = \"$product_name\"; PathType = 1; PathName = \"$product_root\"; PathSearchSubdirectories = FALSE; ProvideFileDetails = TRUE; ProvideProductDetails = TRUE;" ;;
  demo) extra= ;;
  many) extra="Name = \"*\"; PathType = 1; PathName = \"$many_root\"; PathSearchSubdirectories = TRUE;" ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ -z "$extra" ] || printf '#pragma namespace("kovo/policy")\ninstance of OrvaneKovo_InventoryFilteringRule { RuleID = "BENCH"; PolicyInstanceID = "BENCH"; CaseSensitiveMatch = FALSE; %s };\n' \
  "$extra" >"$root/rule.mof"
[ -z "$extra" ] || "$bin/mofcomp" -n kovo/policy "$root/rule.mof" >/dev/null
start_cimomd
base_socket=
if [ "$mode" = product ]; then
  # The same system without the rule, beside the first.
  first=("$root" "$socket" "$cimomd")
  bench_system_start sinvbase --set registration=0 --set policy_set=base+software-inventory
  base_socket=$socket
  root=${first[0]}; socket=${first[1]}; cimomd=${first[2]}
  export WEXCM_ROOT="$root"
fi

# What the yardstick runs: the same walk, or the same files and their owners.
cat >"$root/yardstick.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
case $1 in
  root) find / -xdev >/dev/null ;;
  product) find "$2" -maxdepth 1 -mindepth 1 -iname "$3" -print0 | xargs -0 -r dpkg-query -S -- >/dev/null 2>&1 || true ;;
  many) find "$2" -name '*' >/dev/null ;;
  demo) find /usr/bin /etc/dpkg >/dev/null ;;
esac
SH
chmod +x "$root/yardstick.sh"
yard=("$root/yardstick.sh" "$mode")
case $mode in
  product) yard+=("$product_root" "$product_name")
    echo "files the rule takes: $(find "$product_root" -maxdepth 1 -mindepth 1 -iname "$product_name" | wc -l)"
    echo "dpkg-query -S runs of the yardstick: $(find "$product_root" -maxdepth 1 -mindepth 1 -iname "$product_name" -print0 | xargs -0 -r echo | wc -l)" ;;
  many) yard+=("$many_root")
    echo "entries below $many_root: $(find "$many_root" | wc -l)" ;;
esac

wall() {  # wall <command...>: the elapsed seconds of the command (a failed run says so)
  local t0 t1
  t0=$(date +%s%N)
  "$@" >"$root/last.out" 2>&1 || true
  t1=$(date +%s%N)
  if grep -q "error" "$root/last.out"; then echo "a run failed: $(cat "$root/last.out")" >&2; fi
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f\n", (b - a) / 1e9}'
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f s (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
echo "machine: $(nproc) cores; $(uptime)"
cpu() {  # cpu <pid>: CPU seconds so far of the process and of its waited-for children
  awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print ($12+$13)/hz, ($14+$15)/hz}' "/proc/$1/stat"
}
# clock <pid>: the process's own CPU seconds so far, every thread's (those
# ended too), to the nanosecond (its CPU clock; the ticks of cpu where it
# cannot be read).
clock() {
  /usr/bin/python3 -c 'import sys, time; print("%.4f" % time.clock_gettime(((~int(sys.argv[1])) << 3) | 2))' "$1" 2>/dev/null ||
    cpu "$1" | cut -d' ' -f1
}
# timed <command...>: "wall CPU" of the command, its CPU that of the
# command and its children (user plus system, from wait4).
timed() {
  /usr/bin/python3 -c 'import os, sys, time
t = time.monotonic()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1); os.dup2(fd, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, _, use = os.wait4(pid, 0)
print("%.4f %.4f" % (time.monotonic() - t, use.ru_utime + use.ru_stime))' "$@"
}
# The first run of the fresh cimomd, timed on its own (PROFILE=perf records
# it with perf into $root/first.perf, which KEEP=1 keeps).
# PREFIND=1: `find / -xdev` first, so that the kernel's caches of folders
# and inodes hold what the walk reads.
[ -z "${PREFIND:-}" ] || find / -xdev >/dev/null 2>&1 || true
# COLD=1: the kernel's caches of pages, folders and inodes are dropped before
# the first run and again before the yardstick after it, so that both start
# from a cold machine (root only: /proc/sys/vm/drop_caches).
drop_caches() {
  [ -n "${COLD:-}" ] || return 0
  sync
  echo 3 >/proc/sys/vm/drop_caches || { echo "COLD=1 needs root (drop_caches)" >&2; exit 2; }
}
drop_caches
first_cpu=$(cpu "$cimomd")
first_clock=$(clock "$cimomd")
first_ticks=$(awk '{sub(/.*\) /, ""); print $12, $13}' "/proc/$cimomd/stat")
if [ "${PROFILE:-}" = perf ]; then
  perf record -F 999 -g -p "$cimomd" -o "$root/first.perf" >/dev/null 2>&1 &
  recorder=$!
  sleep 1
fi
first_wall=$(wall "$here/scripts/cim-invoke.sh" "$socket" doSoftwareInventory PolicyID "{bench}" TriggerMessage "")
if [ -n "${recorder:-}" ]; then kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true; fi
first_own=$(awk -v a="$first_clock" -v b="$(clock "$cimomd")" 'BEGIN {printf "%.4f", b - a}')
echo "$first_cpu $(cpu "$cimomd") $first_ticks $(awk '{sub(/.*\) /, ""); print $12, $13}' "/proc/$cimomd/stat")" |
  awk -v w="$first_wall" -v own="$first_own" -v hz="$(getconf CLK_TCK)" '{printf "first run of the fresh cimomd: %.3f s wall, %.3f s CPU own (%.3f s user, %.3f s system), %.3f s of its programs\n", w, own, ($7-$5)/hz, ($8-$6)/hz, $4-$2}'
mp_settled
# The yardstick right after it, and the first run's ratios to it.
drop_caches
read -r first_yard_wall first_yard_cpu < <(timed "${yard[@]}")
echo "$first_wall $first_own $first_yard_wall $first_yard_cpu" |
  awk '{printf "yardstick after it: %.3f s wall, %.3f s CPU; first run ratio wall %.3f CPU %.3f\n", $3, $4, ($3 > 0 ? $1/$3 : 0), ($4 > 0 ? $2/$4 : 0)}'
: >"$root/a"
: >"$root/b"
: >"$root/r"
: >"$root/rule"
: >"$root/rr"
# switches <pid>: the context switches so far of the process's threads and
# of those that ended (their counts go to the process's own status).
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}'
}
cpu_before=$(cpu "$cimomd")
switches_before=$(switches "$cimomd")
: >"$root/c"
: >"$root/bc"
: >"$root/rc"
for _ in $(seq "$runs"); do
  c0=$(clock "$cimomd")
  a=$(wall "$here/scripts/cim-invoke.sh" "$socket" doSoftwareInventory PolicyID "{bench}" TriggerMessage "")
  c=$(awk -v a="$c0" -v b="$(clock "$cimomd")" 'BEGIN {printf "%.4f", b - a}')
  mp_settled
  read -r b bc < <(timed "${yard[@]}")
  echo "$a" >>"$root/a"
  echo "$b" >>"$root/b"
  echo "$c" >>"$root/c"
  echo "$bc" >>"$root/bc"
  echo "$a $b" | awk '{print ($2 > 0 ? $1/$2 : 0)}' >>"$root/r"
  echo "$c $bc" | awk '{print ($2 > 0 ? $1/$2 : 0)}' >>"$root/rc"
  if [ -n "$base_socket" ]; then
    a0=$(wall "$here/scripts/cim-invoke.sh" "$base_socket" doSoftwareInventory PolicyID "{bench}" TriggerMessage "")
    mp_settled
    echo "$a $a0" | awk '{print $1 - $2}' >>"$root/rule"
    echo "$a $a0 $b" | awk '{print ($3 > 0 ? ($1 - $2)/$3 : 0)}' >>"$root/rr"
  fi
done
echo "doSoftwareInventory ($mode): $(stats <"$root/a")"
echo "yardstick ($mode):           $(stats <"$root/b")"
echo "ratio run by run:            $(stats <"$root/r" | sed 's/ s / /; s/ to / to /')"
echo "cimomd CPU run by run:       $(stats <"$root/c") (its CPU clock)"
echo "yardstick CPU:               $(stats <"$root/bc") (user and system, its children's too)"
echo "CPU ratio run by run:        $(stats <"$root/rc" | sed 's/ s / /')"
if [ -n "$base_socket" ]; then
  echo "the rule's own cost:         $(stats <"$root/rule") (the action less the action without the rule)"
  echo "its ratio run by run:        $(stats <"$root/rr" | sed 's/ s / /')"
fi
echo "$cpu_before $(cpu "$cimomd")" | awk -v n="$runs" \
  '{printf "cimomd CPU per run:          %.3f s own, %.3f s of the programs it ran\n", ($3-$1)/n, ($4-$2)/n}'
echo "cimomd's threads' context switches per run: $(( ($(switches "$cimomd") - switches_before) / runs )) (of threads still there)"
if [ -n "${FORKS:-}" ]; then
  strace -f -qq -e trace=execve -o "$root/strace" -p "$cimomd" &
  tracer=$!
  sleep 1
  invoke doSoftwareInventory >/dev/null
  kill "$tracer"; wait "$tracer" 2>/dev/null || true
  echo "programs cimomd ran in one run: $(grep -c 'execve(' "$root/strace" || true)"
  grep -o 'execve("[^"]*"' "$root/strace" | sort | uniq -c | sort -rn | head -5
fi
echo "cimomd VmHWM after the runs: $(awk '/VmHWM/ {print $2, $3}' "/proc/$cimomd/status")"
mp_settled
/usr/bin/python3 - "$root/mp/requests.jsonl" <<'PY'
import hashlib, json, sys
last = None
for line in open(sys.argv[1]):
    n = json.loads(line).get("notes", {})
    if n.get("endpoint") == "MP_SinvEndpoint":
        last = n
if last:
    inst = last.get("report_instances", "")
    print("last report: %s, %s bytes, %d instances, instances sha256 %s" % (
        last.get("report"), last.get("report_size"), len(inst.splitlines()) if inst else 0,
        hashlib.sha256(inst.encode()).hexdigest()))
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
