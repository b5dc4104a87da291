#!/usr/bin/env bash
# CreateInstance and DeleteInstance over cimomd's loopback TCP port on one
# kept-alive connection (bench/cimom/cimxml_ops.py): ROUNDS (5) rounds, each
# creating COUNT (1,000) Bench_Item instances and deleting them again, next
# to BASE (0) instances loaded at start. With PEER_URL (a CIM-XML URL on
# loopback) and PEER_NS (its namespace holding the Bench_Item class, loaded
# from the MOF this script writes to MOF_OUT) the peer is measured in the
# same run, round by round in turn with cimomd, so both see the same load;
# PEER_USER_FILE is a file holding "user:password" for it, if it needs
# credentials; PEER_CLASS names another class of the same properties to use
# there (Bench_Item by default). With PEER_BUILD (another build folder) the peer is that
# build's cimomd, started here. Every request must succeed. Reports the median and mean time
# of one request in milliseconds, each side and each operation, the ratio
# cimomd/peer of the means, and the load average before and after.
# Usage: bench/cimom/create_delete_peer.sh [build-dir]
# Run by hand (not by CI). Nothing is installed; the daemon runs on a
# temporary root and is stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
count=${COUNT:-1000}
rounds=${ROUNDS:-5}
# shellcheck source=bench/cimom/bench_daemon.sh
. "$here/bench/cimom/bench_daemon.sh"
tmp_mof=$(mktemp /tmp/create-delete-mof.XXXXXX)
bench_class_mof "${BASE:-0}" > "$tmp_mof"
[ -n "${MOF_OUT:-}" ] && cp "$tmp_mof" "$MOF_OUT"
MOFS=("$tmp_mof")
EXTRA_CONF="cimomd.tcp_user_rights = read:*, write:root/bench"
[ -n "${PEER_BUILD:-}" ] && peer_from_build "$PEER_BUILD" create-delete-peer
start_cimomd "$build" create-delete-bench
rm -f "$tmp_mof"
ops="$here/bench/cimom/cimxml_ops.py"

run() {  # side url ns userfile op prefix [class]
  local side=$1 url=$2 ns=$3 user=$4 op=$5 prefix=$6
  local args=("$url" "$ns" "$op" "$prefix" "$count" --class "${7:-Bench_Item}")
  [ -n "$user" ] && args+=(--user-file "$user")
  python3 "$ops" "${args[@]}" > "$root/var/last.times"
  awk -v what="$side $op" '$2 != 200 || $3 != 0 {
      printf "%s: request %d answered HTTP %s, CIM error %s\n", what, NR, $2, $3 > "/dev/stderr"
      bad = 1; exit 1 } END { exit bad }' "$root/var/last.times"
  cat "$root/var/last.times" >> "$root/var/$side-$op.times"
}
summary() {  # label file
  sort -n "$2" | awk -v label="$1" '{t[NR] = $1; s += $1}
    END {printf "%-22s median %7.3f ms  mean %7.3f ms  %d requests\n",
         label, t[int((NR + 1) / 2)], s / NR, NR}'
}
mean() { awk '{s += $1} END {print s / NR}' "$1"; }

echo "load before: $(load_average), $(nproc) cores"
for ((r = 0; r < rounds; r++)); do
  run cimomd "$ours" root/bench "$root/etc/user" create "r$r"
  [ -n "${PEER_URL:-}" ] && run peer "$PEER_URL" "${PEER_NS:-root/cimv2}" "${PEER_USER_FILE:-}" create "r$r" "${PEER_CLASS:-}"
  run cimomd "$ours" root/bench "$root/etc/user" delete "r$r"
  [ -n "${PEER_URL:-}" ] && run peer "$PEER_URL" "${PEER_NS:-root/cimv2}" "${PEER_USER_FILE:-}" delete "r$r" "${PEER_CLASS:-}"
done
for op in create delete; do
  summary "cimomd $op" "$root/var/cimomd-$op.times"
  if [ -n "${PEER_URL:-}" ]; then
    summary "peer $op" "$root/var/peer-$op.times"
    awk -v a="$(mean "$root/var/cimomd-$op.times")" -v b="$(mean "$root/var/peer-$op.times")" \
      -v op="$op" 'BEGIN {printf "%-22s cimomd/peer %.2f\n", op " ratio", a / b}'
  fi
done
echo "load after: $(load_average), $(nproc) cores"
