#!/usr/bin/env bash
# EnumerateInstanceNames of COUNT (10,000) stored instances over cimomd's
# loopback TCP port, through curl: ROUNDS (5) rounds of REQUESTS (20)
# requests on one kept-alive connection, and the same number with one
# connection per request. With PEER_URL (a CIM-XML URL on loopback, for
# example http://127.0.0.1:5988/cimom) and PEER_NS (its namespace that holds
# the same instances, loaded from the MOF this script writes to MOF_OUT) the
# peer is measured in the same run, round by round in turn with cimomd, so
# both see the same load; PEER_CURL_CONF is a curl -K file with its
# credentials, if it needs any. Reports the median and the best time of a
# request in milliseconds and the answer's size, each side and each way,
# and the load average and core count before and after.
# Usage: bench/cimom/enum_names_keepalive.sh [build-dir]
# Run by hand (not by CI). Nothing is installed; the daemon runs on a
# temporary root and is stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
count=${COUNT:-10000}
rounds=${ROUNDS:-5}
requests=${REQUESTS:-20}
cimomd="$build/src/platform/cimom/cimomd"
mofcomp="$build/src/platform/cimom/mofcomp"
for tool in curl python3 "$cimomd" "$mofcomp"; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

root=$(mktemp -d /tmp/enum-names-bench.XXXXXX)
chmod 755 "$root"
mkdir -p "$root/etc" "$root/var" "$root/run" "$root/providers"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
(umask 077; cat > "$root/etc/cimomd.conf" <<CONF
cimomd.socket_path = $root/run/cimomd.socket
cimomd.repository = $root/var/repository.db
cimomd.provider_dir = $root/providers
cimomd.client_users = root
cimomd.pid_file = $root/run/cimomd.pid
cimomd.http_port = $port
cimomd.http_user = bench
cimomd.http_password = $password
log.main.type = file
log.main.location = $root/var/cimomd.log
log.main.level = info
CONF
printf 'user = "bench:%s"\n' "$password" > "$root/etc/curl.conf")

mof=${MOF_OUT:-"$root/var/items.mof"}
python3 - "$count" > "$mof" <<'PY'
import sys
n = int(sys.argv[1])
print('class Bench_Item\n{\n    [Key] string Id;\n    uint32 Count;\n    string Note;\n};\n')
for i in range(n):
    print('instance of Bench_Item\n{\n    Id = "item-%06d";\n    Count = %d;\n'
          '    Note = "a note of some length for item %d";\n};\n' % (i, i, i))
PY
"$mofcomp" -r "$root/var/repository.db" -n root/bench "$here/schema/cim/qualifiers.mof" "$mof" \
  >/dev/null
WEXCM_ROOT="$root" "$cimomd" -f -c "$root/etc/cimomd.conf" >"$root/var/cimomd.out" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; [ -n "${KEEP_ROOT:-}" ] || rm -rf "$root"' EXIT INT TERM
for _ in $(seq 200); do
  [ -S "$root/run/cimomd.socket" ] && break
  sleep 0.05
done
[ -S "$root/run/cimomd.socket" ] || { echo "cimomd did not start" >&2; cat "$root/var/cimomd.out" >&2; exit 1; }

request() {  # namespace -> the request body
  local ns="" part
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do ns="$ns<NAMESPACE NAME=\"$part\"/>"; done
  printf '%s' '<?xml version="1.0" encoding="utf-8" ?><CIM CIMVERSION="2.0" DTDVERSION="2.0">' \
    '<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="EnumerateInstanceNames">' \
    "<LOCALNAMESPACEPATH>$ns</LOCALNAMESPACEPATH>" \
    '<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="Bench_Item"/></IPARAMVALUE>' \
    '</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>'
}
# times URL NS CURL_CONF KEEP: one line "<seconds> <bytes>" a request.
times() {
  local url=$1 ns=$2 conf=$3 keep=$4 i
  request "$ns" > "$root/var/body-${ns//\//_}.xml"
  local args=(-s -w '%{time_total} %{size_download}\n'
    -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall'
    -H 'CIMMethod: EnumerateInstanceNames' -H "CIMObject: ${ns//\//%2F}"
    --data-binary "@$root/var/body-${ns//\//_}.xml")
  [ -n "$conf" ] && args=(-K "$conf" "${args[@]}")
  if [ "$keep" = keep ]; then
    local urls=()
    for ((i = 0; i < requests; i++)); do urls+=(-o /dev/null "$url"); done
    curl "${args[@]}" "${urls[@]}"
  else
    for ((i = 0; i < requests; i++)); do curl "${args[@]}" -o /dev/null "$url"; done
  fi
}
summary() {  # label file
  sort -n "$2" | awk -v label="$1" '{t[NR] = $1 * 1000; b = $2}
    END {printf "%-26s median %8.1f ms  best %8.1f ms  %d requests  %d bytes\n",
         label, t[int((NR + 1) / 2)], t[1], NR, b}'
}

echo "load before: $(uptime | sed 's/.*load average/load average/'), $(nproc) cores"
ours="http://127.0.0.1:$port/cimom"
for ((r = 0; r < rounds; r++)); do
  for keep in keep close; do
    times "$ours" root/bench "$root/etc/curl.conf" "$keep" >> "$root/var/cimomd-$keep.times"
    if [ -n "${PEER_URL:-}" ]; then
      times "$PEER_URL" "${PEER_NS:-root/cimv2}" "${PEER_CURL_CONF:-}" "$keep" \
        >> "$root/var/peer-$keep.times"
    fi
  done
done
summary "cimomd, one connection" "$root/var/cimomd-keep.times"
[ -n "${PEER_URL:-}" ] && summary "peer, one connection" "$root/var/peer-keep.times"
summary "cimomd, one per request" "$root/var/cimomd-close.times"
[ -n "${PEER_URL:-}" ] && summary "peer, one per request" "$root/var/peer-close.times"
echo "load after: $(uptime | sed 's/.*load average/load average/'), $(nproc) cores"
