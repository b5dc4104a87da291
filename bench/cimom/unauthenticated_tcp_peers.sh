#!/usr/bin/env bash
# What TCP peers without credentials cost cimomd: PEERS (32) peers send
# requests without an Authorization header that announce 16 MiB bodies and
# then send them slowly (64 KiB every 50 ms, ignoring what the server
# answers; a peer whose connection ends connects again), and FLOOD_PEERS (4)
# peers send small requests without credentials one after another as fast
# as they are answered. Meanwhile a correct login (curl, its credentials from
# a -K file, never on a command line) is tried every 2 s. Reports cimomd's
# peak resident memory (VmHWM) against its resident memory before, the
# logins' HTTP codes, the log's growth in bytes a second, cimomd's CPU time,
# what the peers were answered, the load average and the core count.
# Usage: bench/cimom/unauthenticated_tcp_peers.sh [build-dir] [seconds]
# Run by hand (not by CI). Nothing is installed; the daemon runs on a
# temporary root with an empty plug-in folder and is stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$here/build"}
seconds=${2:-20}
peers=${PEERS:-32}
flooders=${FLOOD_PEERS:-4}
cimomd="$build/src/platform/cimom/cimomd"
mofcomp="$build/src/platform/cimom/mofcomp"
for tool in curl python3 "$cimomd" "$mofcomp"; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

root=$(mktemp -d /tmp/tcp-peers-bench.XXXXXX)
chmod 755 "$root"
mkdir -p "$root/etc" "$root/var" "$root/run" "$root/providers"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
log="$root/var/cimomd.log"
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
log.main.location = $log
log.main.level = info
CONF
printf 'user = "bench:%s"\n' "$password" > "$root/etc/curl.conf")
"$mofcomp" -r "$root/var/repository.db" -n root/bench "$here/schema/cim/qualifiers.mof" >/dev/null
WEXCM_ROOT="$root" "$cimomd" -f -c "$root/etc/cimomd.conf" >"$root/var/cimomd.out" 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$root"' EXIT INT TERM
for _ in $(seq 200); do
  [ -S "$root/run/cimomd.socket" ] && break
  sleep 0.05
done
[ -S "$root/run/cimomd.socket" ] || { echo "cimomd did not start" >&2; cat "$root/var/cimomd.out" >&2; exit 1; }

body='<?xml version="1.0" encoding="utf-8" ?><CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ><IMETHODCALL NAME="EnumerateClassNames"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="bench"/></LOCALNAMESPACEPATH></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>'
login() {
  curl -s -o /dev/null -w '%{http_code}' -m 10 -K "$root/etc/curl.conf" \
    -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall' \
    -H 'CIMMethod: EnumerateClassNames' -H 'CIMObject: root%2Fbench' --data "$body" \
    "http://127.0.0.1:$port/cimom" || true
}
status() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$daemon/status"; }
cpu() { awk '{print $14 + $15}' "/proc/$daemon/stat"; }
size() { stat -c %s "$log"; }

echo "login before the peers: $(login)"
rss_before=$(status VmRSS)
log_before=$(size)
cpu_before=$(cpu)

python3 - "$port" "$seconds" "$peers" "$flooders" > "$root/var/peers.out" <<'PY' &
import collections, socket, sys, threading, time
port, seconds, peers, flooders = (int(a) for a in sys.argv[1:5])
head = ("POST /cimom HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\n"
        "CIMOperation: MethodCall\r\nCIMMethod: EnumerateClassNames\r\n"
        "CIMObject: root%2Fbench\r\n").encode()
big = head + b"Content-Length: 16777216\r\n\r\n"
small = head + b"Connection: close\r\nContent-Length: 6\r\n\r\n<CIM/>"
chunk = b"x" * 65536
end = time.monotonic() + seconds
lock = threading.Lock()
answers = {"body": collections.Counter(), "flood": collections.Counter()}
connections = collections.Counter()

def note(group, data):
    with lock:
        answers[group][data[9:12].decode("ascii", "replace") if data.startswith(b"HTTP/") else "none"] += 1

def body_peer():
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.05)
            continue
        with lock:
            connections["body"] += 1
        got, sent = b"", 0
        try:
            s.sendall(big)
            while sent < 16 << 20 and time.monotonic() < end:
                t0 = time.monotonic()
                s.sendall(chunk)  # whatever the server answered
                sent += len(chunk)
                s.settimeout(0.05)
                try:
                    data = s.recv(4096)
                    if not data and not got:
                        break  # closed without an answer
                    got += data
                except socket.timeout:
                    pass
                s.settimeout(5)
                rest = 0.05 - (time.monotonic() - t0)
                if rest > 0:
                    time.sleep(rest)
        except OSError:
            pass
        note("body", got)
        s.close()

def flood_peer():
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.05)
            continue
        with lock:
            connections["flood"] += 1
        got = b""
        try:
            s.sendall(small)
            while True:
                data = s.recv(4096)
                if not data:
                    break
                got += data
        except OSError:
            pass
        note("flood", got)
        s.close()

threads = [threading.Thread(target=body_peer) for _ in range(peers)]
threads += [threading.Thread(target=flood_peer) for _ in range(flooders)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for group in ("body", "flood"):
    codes = ", ".join(f"{k}: {v}" for k, v in sorted(answers[group].items()))
    print(f"{group} peers: {connections[group]} connections; answers {codes or 'none'}")
PY
flood=$!
logins=()
start=$(date +%s%N)
next=$(( start + 2000000000 ))
while kill -0 "$flood" 2>/dev/null; do
  sleep 0.1
  if [ "$(date +%s%N)" -ge "$next" ] && kill -0 "$flood" 2>/dev/null; then
    logins+=("$(login)")
    next=$(( $(date +%s%N) + 2000000000 ))
  fi
done
wait "$flood"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
log_after=$(size)
cpu_after=$(cpu)
hwm_kb=$(status VmHWM | tr -dc 0-9)

echo "peers: $peers announcing 16 MiB bodies, $flooders flooding small requests, for $seconds s"
cat "$root/var/peers.out"
echo "cimomd resident memory: $(( ${rss_before//[^0-9]/} / 1024 )) MiB before, peak $(( hwm_kb / 1024 )) MiB (VmHWM)"
ok=0; for c in "${logins[@]}"; do [ "$c" = 200 ] && ok=$((ok + 1)); done
echo "correct logins during the run: $ok of ${#logins[@]} got 200 (codes: ${logins[*]})"
echo "log growth: $(( (log_after - log_before) * 1000 / elapsed )) bytes/s ($(( log_after - log_before )) bytes in ${elapsed} ms)"
echo "cimomd CPU time during the run: $(( (cpu_after - cpu_before) * 1000 / $(getconf CLK_TCK) )) ms"
echo "login after the peers: $(login)"
echo "the log's last lines:"
tail -n 3 "$log" | cut -c 1-200
echo "load: $(uptime), cores: $(nproc)"
