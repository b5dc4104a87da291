#!/usr/bin/env bash
# Builds and installs the system into _install/, then runs its main job as far
# as it is built: the CIM object manager cimomd on a temporary root, with the
# schema compiled into its repository, answering CIM-XML clients on its unix
# socket and on a loopback TCP port (curl and wbemcli are the clients here).
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
prefix="$here/_install"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$prefix" >/dev/null

root=$(mktemp -d /tmp/wexcm-demo.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$root/etc/opt/brindle/wexcm"
cat > "$root/etc/opt/brindle/wexcm/cimomd.conf" <<CONF
cimomd.provider_dir = $prefix/lib/cimom/providers
cimomd.http_port = $port
cimomd.http_user = demo
cimomd.http_password = $password
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = info
CONF
chmod 600 "$root/etc/opt/brindle/wexcm/cimomd.conf"
# The system runs on its own temporary tree and reads the real machine.
export WEXCM_ROOT="$root"
unset WEXCM_HOST_ROOT

mkdir -p "$root/var/opt/brindle/wexcm/cimomd"
echo "== compiling the schema into the repository"
for ns in root/cimv2 kovo; do
  "$prefix/bin/mofcomp" -n "$ns" "$prefix/share/wexcm/schema/cim/qualifiers.mof" \
    "$prefix/share/wexcm/schema/cim/indications.mof" "$prefix/share/wexcm/schema/cim/subscriptions.mof"
done

echo "== starting cimomd (root $root)"
"$prefix/bin/cimomd" --foreground &
pid=$!
socket="$root/var/opt/brindle/wexcm/cimomd/cimomd.socket"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "cimomd did not open its socket" >&2; exit 1; }

echo "== class names in root/cimv2 over the unix socket (CIM-XML)"
request='<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="EnumerateClassNames"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="cimv2"/></LOCALNAMESPACEPATH>
<IPARAMVALUE NAME="DeepInheritance"><VALUE>TRUE</VALUE></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>'
curl -sS --max-time 10 --unix-socket "$socket" -X POST http://localhost/cimom \
  -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall' \
  -H 'CIMMethod: EnumerateClassNames' -H 'CIMObject: root%2Fcimv2' --data-binary "$request" \
  | grep -o 'CLASSNAME NAME="[^"]*"' | sed 's/.*NAME=/  /'

if command -v wbemcli >/dev/null; then
  echo "== the same with wbemcli over the loopback TCP port"
  timeout 10 wbemcli ecn "http://demo:$password@127.0.0.1:$port/root/cimv2" -noverify | sed 's/^/  /'
fi
echo "== stopping cimomd"
kill -TERM "$pid"; wait "$pid"; pid=""
echo "demo finished"
