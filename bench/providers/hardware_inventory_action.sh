#!/usr/bin/env bash
# One hardware inventory action over every hardware class, run by hand (not a
# test): bench/providers/hardware_inventory_action.sh [build-dir] [runs]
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
# every run a cold pass. FORKS=1 adds one run under strace that counts the
# processes cimomd starts and, of those, the ones that ran no program.
# Requires lshw (Debian package lshw) and GNU time (package time).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
# shellcheck source=bench_system.sh
source "$here/bench/providers/bench_system.sh"
bench_system_start hinvbench --set registration=0 --set policy_set=inventory --set inventory_items=all
wall() {  # wall <command...>: the elapsed seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Elapsed/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}'
}
cpu() {  # cpu <command...>: the user + system seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/User time|System time/ {s+=$2} END {print s}'
}
ticks() {  # cimomd's own and its reaped children's CPU ticks
  awk '{print $14+$15+$16+$17}' "/proc/$cimomd/stat"
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f s (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
echo "machine: $(nproc) cores; $(uptime)"
echo "first run: $(invoke doHardwareInventory | tr '\n' ' ')"
: >"$root/a"
: >"$root/b"
: >"$root/ca"
: >"$root/cb"
: >"$root/h"
hz=$(getconf CLK_TCK)
command -v lshw >/dev/null || { echo "lshw is missing (apt-get install lshw)" >&2; exit 1; }
for _ in $(seq "$runs"); do
  # PAUSE=31 lets the readings the libraries keep for one pass (30 s) expire
  # between runs, so each run is a cold pass.
  sleep "${PAUSE:-0}"
  before=$(ticks)
  wall "$here/scripts/cim-invoke.sh" "$socket" doHardwareInventory PolicyID "{bench}" TriggerMessage "" >>"$root/a"
  echo "$before $(ticks) $hz" | awk '{print ($2-$1)/$3}' >>"$root/ca"
  wall lshw -xml >>"$root/b"
  # The harness alone: the same client (bash, curl, python3) calling a method
  # the provider does not have, answered at once.
  wall "$here/scripts/cim-invoke.sh" "$socket" noSuchMethod >>"$root/h" || true
  cpu lshw -xml >>"$root/cb"
done
echo "doHardwareInventory over every class: $(stats <"$root/a")"
echo "lshw -xml:                            $(stats <"$root/b")"
echo "the client alone (an unknown method):   $(stats <"$root/h")"
echo "CPU, cimomd and its children:         $(stats <"$root/ca")"
echo "CPU, lshw -xml:                       $(stats <"$root/cb")"
echo "wall over lshw's, run by run:         $(paste "$root/a" "$root/b" | awk '{print ($2 > 0 ? $1/$2 : 0)}' | stats | sed 's/ s / /')"
if [ -n "${FORKS:-}" ]; then
  sleep 31  # a cold pass
  strace -f -qq -e trace=clone,clone3,fork,vfork,execve -o "$root/strace" -p "$cimomd" &
  tracer=$!
  sleep 1
  invoke doHardwareInventory >/dev/null
  kill "$tracer"; wait "$tracer" 2>/dev/null || true
  # A process is a clone without CLONE_THREAD; those that exec ran a program.
  started=$(grep -E 'clone3?\(|fork\(' "$root/strace" | grep -vc CLONE_THREAD || true)
  programs=$(grep -c 'execve(' "$root/strace" || true)
  echo "processes cimomd started in one cold run: $started ($programs programs run)"
fi
echo "cimomd VmHWM after the runs: $(awk '/VmHWM/ {print $2, $3}' "/proc/$cimomd/status")"
/usr/bin/python3 - "$root/mp/requests.jsonl" <<'PY'
import json, sys
last = None
for line in open(sys.argv[1]):
    n = json.loads(line).get("notes", {})
    if n.get("endpoint") == "MP_HinvEndpoint":
        last = n
if last:
    print("last report: %s, %s bytes, classes %s" % (last.get("report"), last.get("report_size"),
                                                     last.get("report_classes")))
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
