# bench_system.sh - sourced by the action benchmarks (not run alone): the
# system as the demo runs it, on a temporary root.
#   here=...; build=...; source "$here/bench/providers/bench_system.sh"
#   bench_system_start PREFIX MP-ARGUMENT...   # e.g. sinvbench --set policy_set=base
#   invoke doSoftwareInventory
# bench_system_start makes the root (/tmp/PREFIX.XXXXXX, removed at exit
# unless KEEP is set), starts the test management point (tests/mp) with the
# given arguments, writes cimomd.conf (every plug-in of the build, root a
# client user) and wexcm.conf (that management point, site TST), compiles the
# schema and the site's trusted root key with mofcomp, starts cimomd and runs
# the client's first actions (certificate maintenance, registration, machine
# policy). Sets root, bin, socket and cimomd; start_cimomd and stop_cimomd
# start and stop cimomd again (mofcomp writes the repository itself, so
# cimomd is stopped meanwhile); mp_settled waits for the records of reports
# still being read. A second call starts a second system beside
# the first (its own root, management point and cimomd); the variables then
# name the second, and every root is removed at exit.
bin="$build/src/platform/cimom"
pids=()
roots=()
bench_system_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "${roots[@]}"
}
start_cimomd() {
  "$bin/cimomd" -f >>"$root/cimomd.out" 2>&1 &
  cimomd=$!
  pids+=($cimomd)
  for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
}
stop_cimomd() {
  kill "$cimomd"
  wait "$cimomd" 2>/dev/null || true
}
invoke() { "$here/scripts/cim-invoke.sh" "$socket" "$1" PolicyID "{bench}" TriggerMessage ""; }
# mp_settled: waits until every management point started has written the
# records of what it answered (it reads a report after its reply).
mp_settled() {
  local r
  for r in "${roots[@]}"; do
    /usr/bin/python3 -c 'import json, sys, urllib.request
urllib.request.urlopen("http://127.0.0.1:%d/__mp/settle" % json.load(open(sys.argv[1]))["http"], timeout=150).read()' "$r/mp.ports"
  done
}
bench_system_start() {
  local prefix=$1
  shift
  root=$(mktemp -d "/tmp/$prefix.XXXXXX")
  roots+=("$root")
  chmod 755 "$root"
  trap bench_system_cleanup EXIT
  mkdir -p "$root/mp" "$root/providers" "$root/etc/opt/brindle/wexcm" "$root/var/opt/brindle/wexcm/cimomd"
  /usr/bin/python3 "$here/tests/mp/mpserver.py" --state "$root/mp" --port-file "$root/mp.ports" \
    --time-limit 3600 "$@" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$root/mp.ports" ] && break; sleep 0.1; done
  port() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$root/mp.ports" "$1"; }
  for so in "$build"/src/providers/*/lib*.so; do ln -s "$so" "$root/providers/"; done
  cat >"$root/etc/opt/brindle/wexcm/cimomd.conf" <<CONF
cimomd.provider_dir = $root/providers
cimomd.client_users = root
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = error
CONF
  cat >"$root/etc/opt/brindle/wexcm/wexcm.conf" <<CONF
wexcm.mpe = 0x7f.0.0.1
wexcm.mpe.port = $(port http)
wexcm.mpe.secureport = $(port https)
wexcm.site_code = TST
wexcm.connect_timeout = 10
CONF
  export WEXCM_ROOT="$root"
  unset WEXCM_HOST_ROOT
  "$here/scripts/install-schema.sh" "$bin/mofcomp" "$here/schema" >/dev/null
  printf '#pragma namespace("kovo/ccm/LocationServices")\ninstance of TrustedRootKey { SiteCode = "TST"; TrustedRootKey = "%s"; };\n' \
    "$(tr -d ' \n' <"$root/mp/site.blob.hex")" >"$root/trk.mof"
  "$bin/mofcomp" -n kovo "$root/trk.mof" >/dev/null
  socket="$root/var/opt/brindle/wexcm/cimomd/cimomd.socket"
  start_cimomd
  for m in runCertificateMaintenance doRegistration updateSMSPolicy; do invoke "$m" >/dev/null; done
}
