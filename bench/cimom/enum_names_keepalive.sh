#!/usr/bin/env bash
# EnumerateInstanceNames of COUNT (10,000) stored instances over cimomd's
# loopback TCP port, through curl: ROUNDS (5) rounds of REQUESTS (20)
# requests on one kept-alive connection, and the same number with one
# connection per request. With PEER_URL (a CIM-XML URL on loopback, for
# example http://127.0.0.1:5988/cimom) and PEER_NS (its namespace that holds
# the same instances, loaded from the MOF this script writes to MOF_OUT) the
# peer is measured in the same run, round by round in turn with cimomd, so
# both see the same load; PEER_CURL_CONF is a curl -K file with its
# credentials, if it needs any. With PEER_BUILD (another build folder) the
# peer is that build's cimomd, started here on the same instances. Reports the median and the best time of a
# request in milliseconds and the answer's size, each side and each way,
# the ratio cimomd/peer of the medians, and the load average and core
# count before and after.
# Usage: bench/cimom/enum_names_keepalive.sh [build-dir]
# Run by hand (not by CI). Nothing is installed; the daemon runs on a
# temporary root and is stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
count=${COUNT:-10000}
rounds=${ROUNDS:-5}
requests=${REQUESTS:-20}
# shellcheck source=bench/cimom/bench_daemon.sh
. "$here/bench/cimom/bench_daemon.sh"
mof=${MOF_OUT:-"$(mktemp /tmp/enum-names-mof.XXXXXX)"}
bench_class_mof "$count" > "$mof"
MOFS=("$mof")
[ -n "${PEER_BUILD:-}" ] && peer_from_build "$PEER_BUILD" enum-names-peer
start_cimomd "$build" enum-names-bench
[ -n "${MOF_OUT:-}" ] || rm -f "$mof"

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

echo "load before: $(load_average), $(nproc) cores"
for ((r = 0; r < rounds; r++)); do
  for keep in keep close; do
    times "$ours" root/bench "$root/etc/curl.conf" "$keep" >> "$root/var/cimomd-$keep.times"
    if [ -n "${PEER_URL:-}" ]; then
      times "$PEER_URL" "${PEER_NS:-root/cimv2}" "${PEER_CURL_CONF:-}" "$keep" \
        >> "$root/var/peer-$keep.times"
    fi
  done
done
median() { sort -n "$1" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
for keep in keep close; do
  label=$([ "$keep" = keep ] && echo "one connection" || echo "one per request")
  summary "cimomd, $label" "$root/var/cimomd-$keep.times"
  if [ -n "${PEER_URL:-}" ]; then
    summary "peer, $label" "$root/var/peer-$keep.times"
    awk -v a="$(median "$root/var/cimomd-$keep.times")" -v b="$(median "$root/var/peer-$keep.times")" \
      -v l="$label" 'BEGIN {printf "%-26s cimomd/peer of the medians %.2f\n", l, a / b}'
  fi
done
echo "load after: $(load_average), $(nproc) cores"
