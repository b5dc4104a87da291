#!/usr/bin/env bash
# One hardware inventory action over every hardware class, run by hand (not a
# test): bench/providers/hardware_inventory_action.sh [build-dir] [runs] [build-B]
# The system runs as the demo runs it (the schema through
# scripts/install-schema.sh, cimomd with every plug-in of the build, the test
# management point with the inventory policy naming all 26 classes); each run
# calls doHardwareInventory (collection, report, signing, post) and is paired
# with "lshw -xml". Prints the wall time of both (GNU time -v; median and
# range), that of the client alone calling a method that does not exist (its
# process starts are in the action's wall time, not in the action), the CPU
# time of both (for the action: cimomd's own and that of the children it
# waited for, from /proc/<pid>/stat), cimomd's peak resident size (VmHWM)
# after the runs, the load average and the core count. PAUSE=31 makes
# every run a cold pass. FORKS=1 adds one cold run of each build under strace
# that counts the processes cimomd starts and the programs they ran (by name).
# With build-B, a second system runs beside the first from that build (A is
# build-dir, B build-B; each its own root, management point and cimomd) and
# every run calls both, A first in odd runs and B first in even ones, each
# followed by its own "lshw -xml"; each run's line gives both ratios, the
# load (uptime's one-minute figure) and the digest of the report's decoded
# instances as the management point logs them, Process and Service instances
# left out (both are read from the process table, which changes from run to
# run: kernel threads rename themselves). Equal digests are equal reports.
# Requires lshw (Debian package lshw) and GNU time (package time).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
buildB=${3:+$(cd "$3" && pwd)}
# shellcheck source=bench_system.sh
source "$here/bench/providers/bench_system.sh"
systems=(A)
bench_system_start hinvbench --set registration=0 --set policy_set=inventory --set inventory_items=all
declare -A roots_of=([A]=$root) sockets=([A]=$socket) cims=([A]=$cimomd)
if [ -n "$buildB" ]; then
  build=$buildB
  bin="$build/src/platform/cimom"
  bench_system_start hinvbench --set registration=0 --set policy_set=inventory --set inventory_items=all
  roots_of[B]=$root sockets[B]=$socket cims[B]=$cimomd
  systems=(A B)
fi
wall() {  # wall <command...>: the elapsed seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Elapsed/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}'
}
cpu() {  # cpu <command...>: the user + system seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/User time|System time/ {s+=$2} END {print s}'
}
ticks() {  # ticks <pid>: cimomd's own and its reaped children's CPU ticks
  awk '{print $14+$15+$16+$17}' "/proc/$1/stat"
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f s (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
digest() {  # digest <root>: the last hardware report's decoded instances, those read from the process table left out
  /usr/bin/python3 - "$1/mp/requests.jsonl" <<'PY'
import hashlib, json, sys
last = None
for line in open(sys.argv[1]):
    n = json.loads(line).get("notes", {})
    if n.get("endpoint") == "MP_HinvEndpoint":
        last = n
if last is None:
    print("none")
else:
    kept = [l for l in last.get("report_instances", "").split("\n")
            if not l.startswith(("Win32_Process|", "Win32_Service|"))]
    print(hashlib.sha256("\n".join(kept).encode()).hexdigest()[:16])
PY
}
echo "machine: $(nproc) cores; $(uptime)"
command -v lshw >/dev/null || { echo "lshw is missing (apt-get install lshw)" >&2; exit 1; }
out=${roots_of[A]}
hz=$(getconf CLK_TCK)
for s in "${systems[@]}"; do
  echo "$s first run: $("$here/scripts/cim-invoke.sh" "${sockets[$s]}" doHardwareInventory PolicyID "{bench}" TriggerMessage "" | tr '\n' ' ')"
  mp_settled
  for f in a b ca cb h r; do : >"$out/$f.$s"; done
done
one() {  # one <system>: one action and its lshw
  local s=$1 before w l
  before=$(ticks "${cims[$s]}")
  w=$(wall "$here/scripts/cim-invoke.sh" "${sockets[$s]}" doHardwareInventory PolicyID "{bench}" TriggerMessage "")
  echo "$before $(ticks "${cims[$s]}") $hz" | awk '{print ($2-$1)/$3}' >>"$out/ca.$s"
  mp_settled
  l=$(wall lshw -xml)
  echo "$w" >>"$out/a.$s"
  echo "$l" >>"$out/b.$s"
  echo "$w $l" | awk '{print ($2 > 0 ? $1/$2 : 0)}' >>"$out/r.$s"
  printf '%s %.3f s / lshw %.3f s = %.2f, digest %s; ' "$s" "$w" "$l" "$(tail -1 "$out/r.$s")" "$(digest "${roots_of[$s]}")"
}
for i in $(seq "$runs"); do
  # PAUSE=31 lets the readings the libraries keep for one pass (30 s) expire
  # between runs, so each run is a cold pass.
  sleep "${PAUSE:-0}"
  order=("${systems[@]}")
  [ $((i % 2)) -eq 0 ] && [ ${#systems[@]} -eq 2 ] && order=(B A)
  line="run $i: load $(cut -d' ' -f1 /proc/loadavg); "
  for s in "${order[@]}"; do line+=$(one "$s"); done
  echo "$line"
  for s in "${systems[@]}"; do
    # The harness alone: the same client (bash, curl, python3) calling a
    # method the provider does not have, answered at once.
    wall "$here/scripts/cim-invoke.sh" "${sockets[$s]}" noSuchMethod >>"$out/h.$s" || true
  done
  cpu lshw -xml >>"$out/cb.A"
done
for s in "${systems[@]}"; do
  echo "$s doHardwareInventory over every class: $(stats <"$out/a.$s")"
  echo "$s lshw -xml after it:                  $(stats <"$out/b.$s")"
  echo "$s wall over lshw's, run by run:        $(stats <"$out/r.$s" | sed 's/ s / /')"
  echo "$s the client alone (an unknown method): $(stats <"$out/h.$s")"
  echo "$s CPU, cimomd and its children:        $(stats <"$out/ca.$s")"
  echo "$s cimomd VmHWM after the runs: $(awk '/VmHWM/ {print $2, $3}' "/proc/${cims[$s]}/status")"
done
echo "CPU, lshw -xml:                         $(stats <"$out/cb.A")"
if [ -n "${FORKS:-}" ]; then
  for s in "${systems[@]}"; do
    sleep 31  # a cold pass
    strace -f -qq -e trace=clone,clone3,fork,vfork,execve -o "$out/strace" -p "${cims[$s]}" &
    tracer=$!
    sleep 1
    "$here/scripts/cim-invoke.sh" "${sockets[$s]}" doHardwareInventory PolicyID "{bench}" TriggerMessage "" >/dev/null
    kill "$tracer"; wait "$tracer" 2>/dev/null || true
    # A process is a clone without CLONE_THREAD; those that exec ran a program.
    started=$(grep -E 'clone3?\(|fork\(' "$out/strace" | grep -vc CLONE_THREAD || true)
    programs=$(grep -c 'execve(' "$out/strace" || true)
    echo "$s processes cimomd started in one cold run: $started ($programs programs run:" \
      "$(grep -o 'execve("[^"]*"' "$out/strace" | sed 's/.*"\(.*\)"/\1/; s|.*/||' | sort | uniq -c | awk '{printf "%s%s x%s", (NR>1?", ":""), $2, $1}'))"
  done
fi
mp_settled
for s in "${systems[@]}"; do
  /usr/bin/python3 - "${roots_of[$s]}/mp/requests.jsonl" "$s" <<'PY'
import json, sys
last = None
for line in open(sys.argv[1]):
    n = json.loads(line).get("notes", {})
    if n.get("endpoint") == "MP_HinvEndpoint":
        last = n
if last:
    print("%s last report: %s, %s bytes, classes %s" % (sys.argv[2], last.get("report"),
                                                        last.get("report_size"),
                                                        last.get("report_classes")))
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
