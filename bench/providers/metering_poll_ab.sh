#!/usr/bin/env bash
# Two builds of the metering poll alternated round by round, run by hand (not
# a test):
#   bench/providers/metering_poll_ab.sh BUILD_A BUILD_B [rounds] [seconds] [busy]
# Each round runs metering_poll.sh (this tree's) with `seconds` per run on
# each build, A first in odd rounds and B first in even ones, so both see the
# same load; with `busy` > 0, that many busy loops run through all rounds.
# Prints per round and build one poll's CPU (cimomd's at
# METERING_POLL_INTERVAL = 1 less that without a subscription, per second),
# `ps -e`'s CPU over the same processes and the ratio; then the median of
# each over the rounds and the load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-4}
seconds=${4:-20}
busy=${5:-0}
out=$(mktemp -d /tmp/meteringab.XXXXXX)
loops=()
cleanup() {
  for l in "${loops[@]}"; do kill "$l" 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  loops+=("$!")
done
one() {  # one <label> <build>: one bench run, its figures as one line
  "$here/metering_poll.sh" "$2" "$seconds" >"$out/last" 2>&1
  awk -v l="$1" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
    /^one poll of/ {poll=$(NF-2)}
    /^ps -e of the same processes:/ {ps=$7; ratio=$(NF-2); sub(/x$/, "", ratio)}
    END {printf "%s poll %s s ps %s s ratio %s load %s\n", l, poll, ps, ratio, load}' "$out/last"
}
echo "machine: $(nproc) cores; $busy busy loops; $(uptime)"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then one A "$a"; one B "$b"; else one B "$b"; one A "$a"; fi | tee -a "$out/all"
done
med() { sort -n | awk '{v[NR]=$1} END {printf "%.4f", (NR%2?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2)}'; }
for l in A B; do
  grep "^$l " "$out/all" >"$out/$l"
  echo "$l ($rounds rounds of $seconds s): poll/ps -e $(awk '{print $9}' "$out/$l" | med)" \
    "(poll $(awk '{print $3}' "$out/$l" | med) s, ps -e $(awk '{print $6}' "$out/$l" | med) s)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
