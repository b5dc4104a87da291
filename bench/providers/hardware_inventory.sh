#!/usr/bin/env bash
# The hardware inventory providers against lshw, run by hand (not a test):
#   bench/providers/hardware_inventory.sh [build-dir] [runs] [pause]
# pause: seconds to wait before each enumeration; more than the pass lifetime
# (PassCache.h, 30 s) makes every measured enumeration a pass of its own
# that runs its programs anew; 0 (the default) lets a pass share the listings
# of the one before.
# 1. every class enumerated through cimomd with "wbemcli ei", one after the
#    other, against "lshw -xml" (GNU time -v, paired runs; median and range):
#    wall time, and CPU time (cimomd's own and that of the programs it ran,
#    from /proc/<pid>/stat; lshw's user and system time);
# 2. cimomd's peak resident size (VmHWM) with the 26 plug-ins after one full
#    enumeration, against cimomd without them;
# 3. the cost of one process poll (one enumeration of TOVIK_Process: one ps
#    run), from cimomd's CPU time and its children's, and what it costs at a
#    poll interval of 60 s and of 1 s.
# Prints the load average and the core count with the figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
runs=${2:-5}
pause=${3:-0}
cimomd="$build/src/platform/cimom/cimomd"
mofcomp="$build/src/platform/cimom/mofcomp"
plugins="$build/src/providers/hardware"
classes=$(sed -n 's/^class \(TOVIK_[A-Za-z]*\).*/\1/p' "$here/schema/hardware-inventory.mof")
work=$(mktemp -d /tmp/hwbench.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
# The credentials stay off wbemcli's command line, which every local user
# can read: the object path "cimomd/..." stands for the URL in the host
# indirection file, mode 0600 from the start (printf is the shell's own, so
# no process carries the password).
(umask 077 && printf 'cimomd: http://admin:%s@127.0.0.1:%s\n' "$password" "$port" >"$work/wbemcli.ind")
export WBEMCLI_IND="$work/wbemcli.ind"
object=cimomd/root/cimv2

start() {  # start <provider dir>
  mkdir -p "$work/run" "$work/var" "$work/etc"
  rm -f "$work/var/repository.db"
  "$mofcomp" -r "$work/var/repository.db" -n root/cimv2 "$here/schema/cim/qualifiers.mof" \
    "$here/schema/hardware-inventory.mof" >/dev/null
  (umask 077 && cat >"$work/etc/cimomd.conf") <<CONF
cimomd.socket_path = $work/run/cimomd.socket
cimomd.repository = $work/var/repository.db
cimomd.provider_dir = $1
cimomd.client_users = root
cimomd.pid_file = $work/run/cimomd.pid
cimomd.http_port = $port
cimomd.http_user = admin
cimomd.http_password = $password
log.main.type = file
log.main.location = $work/var/cimomd.log
log.main.level = error
CONF
  "$cimomd" -f -c "$work/etc/cimomd.conf" >"$work/var/cimomd.out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -S "$work/run/cimomd.socket" ] && break; sleep 0.05; done
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }
enumerate_all() { for c in $classes; do wbemcli ei "$object:$c" >/dev/null 2>&1 || true; done; }
wall() {  # wall <command...>: the elapsed seconds GNU time reports
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Elapsed/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}'
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f s (%.3f to %.3f, %d runs)", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2), v[1], v[NR], NR}'; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14+$15+$16+$17}' "/proc/$pid/stat"; }
timed() {  # timed <command...>: the elapsed seconds and the user and system seconds of one run
  /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{print $1, $2+$3}'
}

echo "machine: $(nproc) cores; $(uptime); pause before each enumeration: $pause s"
start "$plugins"
export -f enumerate_all; export classes object
enumerate_all  # warm the caches once
: >"$work/ei.txt"; : >"$work/lshw.txt"
: >"$work/ei-cpu.txt"; : >"$work/lshw-cpu.txt"
for _ in $(seq "$runs"); do
  sleep "$pause"
  before=$(cpu)
  wall bash -c enumerate_all >>"$work/ei.txt"
  after=$(cpu)
  awk -v b="$before" -v a="$after" -v hz="$ticks" 'BEGIN {print (a-b)/hz}' >>"$work/ei-cpu.txt"
  read -r elapsed used < <(timed lshw -xml)
  echo "$elapsed" >>"$work/lshw.txt"
  echo "$used" >>"$work/lshw-cpu.txt"
done
echo "every class by wbemcli ei: $(stats <"$work/ei.txt")"
echo "lshw -xml:                 $(stats <"$work/lshw.txt")"
echo "CPU, cimomd and children:  $(stats <"$work/ei-cpu.txt")"
echo "CPU, lshw -xml:            $(stats <"$work/lshw-cpu.txt")"
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cimomd VmHWM with the 26 plug-ins after full enumerations: $(hwm) kB"

# One process poll: cimomd's own CPU time and that of its reaped children (ps).
polls=20
before=$(cpu)
t0=$(date +%s.%N)
for _ in $(seq $polls); do wbemcli ei "$object:TOVIK_Process" >/dev/null 2>&1; done
t1=$(date +%s.%N)
after=$(cpu)
awk -v b="$before" -v a="$after" -v n=$polls -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN {
  c=(a-b)/hz/n; w=(t1-t0)/n;
  printf "one process poll: %.3f s CPU (cimomd and ps), %.3f s wall per enumeration incl. wbemcli\n", c, w;
  printf "  at 60 s: %.2f%% of one core; at 1 s: %.1f%% of one core\n", c/60*100, c/1*100 }'
stop

start "$work/none"
mkdir -p "$work/none"
enumerate_all
echo "cimomd VmHWM without plug-ins after the same enumerations: $(hwm) kB"
stop
