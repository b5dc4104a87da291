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
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
bin="$build/src/platform/cimom"
root=$(mktemp -d /tmp/hinvbench.XXXXXX)
chmod 755 "$root"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/mp" "$root/providers" "$root/etc/opt/brindle/wexcm" "$root/var/opt/brindle/wexcm/cimomd"
/usr/bin/python3 "$here/tests/mp/mpserver.py" --state "$root/mp" --port-file "$root/mp.ports" \
  --time-limit 3600 --set registration=0 --set policy_set=inventory \
  --set inventory_items=all >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$root/mp.ports" ] && break; sleep 0.1; done
port() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$root/mp.ports" "$1"; }
for so in "$build"/src/providers/*/lib*.so; do ln -s "$so" "$root/providers/"; done
cat >"$root/etc/opt/brindle/wexcm/cimomd.conf" <<CONF
cimomd.provider_dir = $root/providers
cimomd.client_users = root
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = error
CONF
cat >"$root/etc/opt/brindle/wexcm/wexcm.conf" <<CONF
wexcm.mpe = 0x7f.0.0.1
wexcm.mpe.port = $(port http)
wexcm.mpe.secureport = $(port https)
wexcm.site_code = TST
wexcm.connect_timeout = 10
CONF
export WEXCM_ROOT="$root"
unset WEXCM_HOST_ROOT
"$here/scripts/install-schema.sh" "$bin/mofcomp" "$here/schema" >/dev/null
printf '#pragma namespace("kovo/ccm/LocationServices")\ninstance of TrustedRootKey { SiteCode = "TST"; TrustedRootKey = "%s"; };\n' \
  "$(tr -d ' \n' <"$root/mp/site.blob.hex")" >"$root/trk.mof"
"$bin/mofcomp" -n kovo "$root/trk.mof" >/dev/null
"$bin/cimomd" -f >"$root/cimomd.out" 2>&1 &
cimomd=$!
pids+=($cimomd)
socket="$root/var/opt/brindle/wexcm/cimomd/cimomd.socket"
for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
invoke() { "$here/scripts/cim-invoke.sh" "$socket" "$1" PolicyID "{bench}" TriggerMessage ""; }
for m in runCertificateMaintenance doRegistration updateSMSPolicy; do invoke "$m" >/dev/null; done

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
