#!/usr/bin/env bash
# Enumerating Orvane_AddRemovePrograms through cimomd ("wbemcli ei" over the
# loopback HTTP listener) against dpkg-query with the show format of the DPKG
# inventory, in paired runs. The same EnumerateInstances request is also sent
# with curl (the answer read and dropped), which times the object manager and
# the provider without wbemcli's own decoding of the answer. Usage:
#   bench/providers/installed-programs-cimomd.sh [build-dir] [runs]
#   bench/providers/installed-programs-cimomd.sh [build-dir] serve   # keep the daemon up
# With "serve" it prints the two commands and waits (Ctrl-C stops the daemon),
# so that an outside timer can run them. Otherwise each run is timed as a whole
# process; it prints the median, min and max wall seconds of each, then the
# CPU per run of cimomd (over `runs` more curl requests: its own from its
# process CPU clock, every thread to the nanosecond, those ended included;
# its reaped children's in the 10 ms ticks of /proc/<pid>/stat) and of
# dpkg-query (the reaped children of a shell that runs it `runs` times), the
# load average and the core count. The first request (the daemon's first
# enumeration) is timed on its own beforehand. Nothing is installed; the
# daemon runs on a temporary root and is stopped at the end.
# installed_programs_ab.sh alternates two builds.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)  # absolute: cimomd reads the plug-in folder below its root
runs=${2:-5}
for tool in wbemcli dpkg-query curl; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

root=$(mktemp -d /tmp/programs-bench.XXXXXX)
chmod 755 "$root"
mkdir -p "$root/etc" "$root/var" "$root/run"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
# The files that hold the TCP password are readable by their owner alone from
# the start. wbemcli takes the credentials from its host indirection file (the
# object path "cimomd/..." stands for the URL), never from its command line,
# which every local user can read; printf is the shell's own.
(umask 077 && printf 'cimomd: http://bench:%s@127.0.0.1:%s\n' "$password" "$port" >"$root/wbemcli.ind")
export WBEMCLI_IND="$root/wbemcli.ind"
(umask 077 && printf 'user = "bench:%s"\n' "$password" >"$root/curl.conf")
cat >"$root/request.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="EnumerateInstances"><LOCALNAMESPACEPATH><NAMESPACE NAME="kovo"/><NAMESPACE NAME="provider"/></LOCALNAMESPACEPATH><IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="Orvane_AddRemovePrograms"/></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>
XML
(umask 077 && cat >"$root/etc/cimomd.conf") <<CONF
cimomd.socket_path = $root/run/cimomd.socket
cimomd.repository = $root/var/repository.db
cimomd.provider_dir = $build/src/providers/installed-programs
cimomd.client_users = root
cimomd.pid_file = $root/run/cimomd.pid
cimomd.http_port = $port
cimomd.http_user = bench
cimomd.http_password = $password
log.main.type = file
log.main.location = $root/var/cimomd.log
log.main.level = error
CONF
"$build/src/platform/cimom/mofcomp" -r "$root/var/repository.db" -n kovo/provider \
  "$here/schema/cim/qualifiers.mof" "$here/schema/installed-programs.mof" >/dev/null
WEXCM_ROOT="$root" "$build/src/platform/cimom/cimomd" -f -c "$root/etc/cimomd.conf" \
  >"$root/var/cimomd.out" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$root"' EXIT INT TERM
for _ in $(seq 200); do
  [ -S "$root/run/cimomd.socket" ] && break
  sleep 0.05
done

url="cimomd/kovo/provider:Orvane_AddRemovePrograms"
format='${Package}|${Version}|${Architecture}|${Installed-Size}|${Maintainer}|${Description}|${Section}|${Replaces}|${Recommends}|${Suggests}|${Priority}|${Status}|\r'
if [ "$runs" = serve ]; then
  echo "A: WBEMCLI_IND=$WBEMCLI_IND wbemcli ei $url"
  echo "B: dpkg-query -f '$format' -W"
  wait "$daemon" || true
  exit 0
fi

request() {
  curl -sf -K "$root/curl.conf" -H 'Content-Type: application/xml; charset="utf-8"' \
    -H 'CIMOperation: MethodCall' -H 'CIMMethod: EnumerateInstances' -H 'CIMObject: kovo/provider' \
    --data-binary @"$root/request.xml" "http://127.0.0.1:$port/cimom"
}
seconds() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 )); }
stats() { sort -n | awk '{v[NR]=$1} END {printf "median %.3f s (%.3f to %.3f)\n", v[int((NR+1)/2)]/1e6, v[1]/1e6, v[NR]/1e6}'; }
ticks=$(getconf CLK_TCK)
cpu() {  # cpu <pid>: seconds of CPU so far of the process itself and of its reaped children
  local own
  own=$(python3 -c 'import sys, time; print("%.6f" % time.clock_gettime(((~int(sys.argv[1])) << 3) | 2))' "$1")
  awk -v own="$own" -v hz="$ticks" '{sub(/.*\) /, ""); print own, ($14+$15)/hz}' "/proc/$1/stat"
}
before=$(cpu "$daemon")
first=$(seconds request)
echo "$before $(cpu "$daemon")" | awk -v w="$first" \
  '{printf "first request:             %.3f s wall, %.3f s CPU of cimomd and its children\n", w/1e6, $3+$4-$1-$2}'
echo "instances: $(wbemcli ei "$url" | grep -c 'Orvane_AddRemovePrograms\.'), packages: $(dpkg-query -W | wc -l)"
a=(); b=(); c=()
for _ in $(seq "$runs"); do
  a+=("$(seconds wbemcli ei "$url")")
  b+=("$(seconds dpkg-query -f "$format" -W)")
  c+=("$(seconds request)")
done
echo "wbemcli ei through cimomd: $(printf '%s\n' "${a[@]}" | stats)"
echo "dpkg-query -W:             $(printf '%s\n' "${b[@]}" | stats)"
echo "curl, the same request:    $(printf '%s\n' "${c[@]}" | stats), $(request | wc -c) bytes"
before=$(cpu "$daemon")
for _ in $(seq "$runs"); do request >/dev/null; done
echo "$before $(cpu "$daemon")" | awk -v n="$runs" \
  '{printf "cimomd CPU per request:    %.4f s own, %.4f s children, %.4f s in all\n", ($3-$1)/n, ($4-$2)/n, ($3+$4-$1-$2)/n}'
# A shell whose reaped children are the dpkg-query runs alone (their CPU
# summed by the kernel to the nanosecond, read once in ticks).
bash -c 'for _ in $(seq "$1"); do dpkg-query -f "$2" -W >/dev/null; done; awk "{sub(/.*\\) /, \"\"); print \$14+\$15}" /proc/$$/stat' \
  _ "$runs" "$format" | awk -v n="$runs" -v hz="$ticks" '{printf "dpkg-query CPU per run:    %.4f s\n", $1/hz/n}'
echo "load: $(uptime), cores: $(nproc)"
