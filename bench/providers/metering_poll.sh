#!/usr/bin/env bash
# The cost of the process polling that software metering needs, run by hand
# (not a test):
#   bench/providers/metering_poll.sh [build-dir] [seconds]
# cimomd with the process provider and one metering subscription (the
# collector's filter for a program that does not run, so nothing is
# delivered: what is measured is the polling alone), once with
# METERING_POLL_INTERVAL = 60 and once with 1. For each, cimomd's CPU time
# (its own and its reaped ps children's) over the same fixed period after a
# settling time, and that as a share of one core; and, for comparison, the
# same period without any metering subscription (KEEP=1 keeps the roots,
# LOGLEVEL=debug logs more). The machine is topped up with idle sleeps to
# PROCS processes (default 500) for the runs, and the cost of one poll is
# the CPU with METERING_POLL_INTERVAL = 1 less that without a subscription,
# per second. Prints the load average and the core count with the figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
period=${2:-60}
cimomd="$build/src/platform/cimom/cimomd"
mofcomp="$build/src/platform/cimom/mofcomp"
plugin="$build/src/providers/hardware/libtovik_process.so"
work=$(mktemp -d /tmp/meteringbench.XXXXXX)
pid=
fillers=()
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  for f in "${fillers[@]}"; do kill "$f" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)
etc=etc/opt/brindle/wexcm

cat >"$work/subscription.mof" <<'MOF'
#pragma namespace("kovo/provider")
instance of CIM_IndicationFilter as $F
{
    SystemCreationClassName = "Orvane_ComputerSystem";
    SystemName = "localhost";
    CreationClassName = "CIM_IndicationFilter";
    Name = "Orvane_SoftwareMeteringCollector:CIM_InstCreation:1:bench-no-such-program";
    SourceNamespace = "root/cimv2";
    Query = "select * from CIM_InstCreation where SourceInstance ISA 'TOVIK_Process' and "
        "SourceInstance.Name = 'bench-no-such-program'";
    QueryLanguage = "wql";
};
instance of CIM_IndicationHandlerCIMXML as $H
{
    SystemCreationClassName = "Orvane_ComputerSystem";
    SystemName = "localhost";
    CreationClassName = "CIM_IndicationHandlerCIMXML";
    Name = "bench";
    Destination = "unix:/nonexistent:/bench";
};
instance of CIM_IndicationSubscription { Filter = $F; Handler = $H; };
MOF

# run <label> <interval or "none">: prints cimomd's CPU over the period and
# keeps it in cpu_<interval>.
run() {
  local root="$work/$2"
  mkdir -p "$root/$etc" "$root/var/opt/brindle/wexcm/cimomd" "$root/providers"
  ln -sf "$plugin" "$root/providers/"
  cat >"$root/$etc/cimomd.conf" <<CONF
cimomd.provider_dir = $root/providers
cimomd.client_users = $(id -un)
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = ${LOGLEVEL:-error}
CONF
  local base=("$here/schema/cim/qualifiers.mof" "$here/schema/cim/indications.mof")
  WEXCM_ROOT=$root "$mofcomp" -n root/cimv2 "${base[@]}" "$here/schema/hardware-inventory.mof" \
    >/dev/null
  WEXCM_ROOT=$root "$mofcomp" -n kovo/provider "${base[@]}" \
    "$here/schema/cim/subscriptions.mof" >/dev/null
  if [ "$2" != none ]; then
    echo "METERING_POLL_INTERVAL = $2" >"$root/$etc/tovikcommon.conf"
    WEXCM_ROOT=$root "$mofcomp" -n kovo/provider "$work/subscription.mof" >/dev/null
  fi
  WEXCM_ROOT=$root "$cimomd" -f >"$root/cimomd.out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    [ -S "$root/var/opt/brindle/wexcm/cimomd/cimomd.socket" ] && break
    sleep 0.05
  done
  sleep 5  # start-up and the first snapshot
  local before after
  before=$(awk '{print $14+$15+$16+$17}' "/proc/$pid/stat")
  sleep "$period"
  after=$(awk '{print $14+$15+$16+$17}' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  awk -v b="$before" -v a="$after" -v hz="$ticks" -v p="$period" -v l="$1" 'BEGIN {
    c=(a-b)/hz; printf "%-28s %6.2f s CPU in %d s: %5.2f%% of one core\n", l, c, p, c/p*100 }'
  printf -v "cpu_$2" '%s' "$(( after - before ))"
}

want=${PROCS:-500}
have=$(ls /proc | grep -c '^[0-9]')
while [ "$have" -lt "$want" ]; do
  sleep $(( period * 4 + 120 )) &
  fillers+=("$!")
  have=$((have + 1))
done
echo "machine: $(nproc) cores; $have processes; $(uptime)"
run "no metering subscription" none
run "METERING_POLL_INTERVAL = 60" 60
run "METERING_POLL_INTERVAL = 1" 1
awk -v one="$cpu_1" -v none="$cpu_none" -v hz="$ticks" -v p="$period" 'BEGIN {
  printf "one poll of %s processes: %.4f s CPU\n", "'"$have"'", (one - none) / hz / p }'
# The yardstick with the same processes: `ps -e` run 20 times by a shell whose
# reaped children are those runs alone.
bash -c 'for _ in $(seq 20); do ps -e >/dev/null; done; awk "{sub(/.*\\) /, \"\"); print \$14+\$15}" /proc/$$/stat' |
  awk -v hz="$ticks" -v one="$cpu_1" -v none="$cpu_none" -v p="$period" '{
    ps = $1 / hz / 20; poll = (one - none) / hz / p
    printf "ps -e of the same processes: %.4f s CPU; the poll is %.2fx of it\n", ps, (ps > 0 ? poll / ps : 0) }'
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
