# shellcheck shell=bash disable=SC2034,SC2154
# Sourced by the bench scripts of this folder: start_cimomd BUILD PREFIX
# makes a temporary root (mktemp -d /tmp/PREFIX.XXXXXX) with a cimomd.conf
# that serves the loopback TCP port with a random password, loads the MOF
# files in MOFS (an array; schema/cim/qualifiers.mof comes first) into
# root/bench, adds the lines of EXTRA_CONF to the configuration, starts cimomd in the foreground on it and waits for its socket.
# Sets root, port, password, daemon (its pid), ours (its CIM-XML URL),
# $root/etc/curl.conf (a curl -K file) and $root/etc/user (user:password);
# an EXIT trap stops every daemon started so and removes their roots unless
# KEEP_ROOT is set. peer_from_build BUILD PREFIX starts a second one, from
# another build folder, as the peer: it sets PEER_URL, PEER_NS,
# PEER_CURL_CONF and PEER_USER_FILE for it.
# Needs: here (the source tree), curl, python3.
start_cimomd() {
  local build=$1 prefix=$2
  cimomd="$build/src/platform/cimom/cimomd"
  mofcomp="$build/src/platform/cimom/mofcomp"
  local tool
  for tool in curl python3 "$cimomd" "$mofcomp"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
  done
  root=$(mktemp -d "/tmp/$prefix.XXXXXX")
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
${EXTRA_CONF:-}
CONF
  printf 'user = "bench:%s"\n' "$password" > "$root/etc/curl.conf"
  printf 'bench:%s\n' "$password" > "$root/etc/user")
  "$mofcomp" -r "$root/var/repository.db" -n root/bench "$here/schema/cim/qualifiers.mof" \
    "${MOFS[@]}" >/dev/null
  WEXCM_ROOT="$root" "$cimomd" -f -c "$root/etc/cimomd.conf" >"$root/var/cimomd.out" 2>&1 &
  daemon=$!
  started_daemons+=("$daemon")
  started_roots+=("$root")
  trap stop_daemons EXIT INT TERM
  local _
  for _ in $(seq 200); do
    [ -S "$root/run/cimomd.socket" ] && break
    sleep 0.05
  done
  [ -S "$root/run/cimomd.socket" ] || { echo "cimomd did not start" >&2; cat "$root/var/cimomd.out" >&2; exit 1; }
  ours="http://127.0.0.1:$port/cimom"
}

started_daemons=()
started_roots=()
stop_daemons() {
  local d r
  for d in "${started_daemons[@]}"; do kill "$d" 2>/dev/null || true; done
  for d in "${started_daemons[@]}"; do wait "$d" 2>/dev/null || true; done
  if [ -z "${KEEP_ROOT:-}" ]; then
    for r in "${started_roots[@]}"; do rm -rf "$r"; done
  fi
}

peer_from_build() {
  start_cimomd "$1" "$2"
  PEER_URL=$ours
  PEER_NS=root/bench
  PEER_CURL_CONF="$root/etc/curl.conf"
  PEER_USER_FILE="$root/etc/user"
}

# bench_class_mof COUNT: the Bench_Item class and COUNT instances of it.
bench_class_mof() {
  python3 - "$1" <<'PY'
import sys
n = int(sys.argv[1])
print('class Bench_Item\n{\n    [Key] string Id;\n    uint32 Count;\n    string Note;\n};\n')
for i in range(n):
    print('instance of Bench_Item\n{\n    Id = "item-%06d";\n    Count = %d;\n'
          '    Note = "a note of some length for item %d";\n};\n' % (i, i, i))
PY
}

load_average() { uptime | sed 's/.*load average/load average/'; }
