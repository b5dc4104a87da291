#!/usr/bin/env bash
# Builds and installs the system into _install/, then runs its main job as far
# as it is built, on a temporary root against the test management point on
# loopback: the CIM object manager cimomd with the schema and the provider
# plug-ins, the client daemon wexcmd, and the client's actions called through
# the object manager (certificate maintenance, registration, machine policy),
# and file collection, which the daemon runs on the policy's schedule.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
usage() { sed -n 's/^# Usage: //p' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
prefix="$here/_install"
jobs=$(nproc 2>/dev/null || echo 2)

# The system alone: the tests and benchmarks are left out of the demo's build.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXCM_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$prefix" >/dev/null

root=$(mktemp -d /tmp/wexcm-demo.XXXXXX)
chmod 755 "$root"
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then kill -TERM "$p"; wait "$p" 2>/dev/null || true; fi
  done
  rm -rf "$root"
}
trap cleanup EXIT

# The daemon gives up root for its service account, wexsms, which is also
# cimomd's client user and owns the socket's group: made here where it is
# missing, as an installer makes it (scripts/service-account.sh). Run without
# root, the demo runs everything as whoever runs it.
if [ "$(id -u)" = 0 ]; then
  echo "== the service account"
  user=$("$here/scripts/service-account.sh")
  echo "   $(id "$user")"
else
  user=$(id -un)
fi
group=$(id -g "$user")

# The files that the site's file collection policy names (its rules: *.conf
# below etc/, *.big in big/ with a budget of 1 KiB, which the client gives up).
files="$root/filecoll"
mkdir -p "$files/etc/app" "$files/big"
printf 'listen = 8080\n' > "$files/etc/app/app.conf"
head -c 3000 /dev/urandom | od -An -tx1 > "$files/etc/site.conf"
head -c 2048 /dev/zero > "$files/big/image.big"

echo "== starting the test management point (loopback, plain and TLS)"
mpstate="$root/mp-state"
mkdir -p "$mpstate"
/usr/bin/python3 "$here/tests/mp/mpserver.py" --state "$mpstate" --port-file "$root/mp.ports" \
  --time-limit 600 --set registration=0 --set policy_set=base+inventory+software-inventory+distribution \
  --set file_collection=skip --set "fc_root=$files" &
pids+=($!)
for _ in $(seq 300); do [ -s "$root/mp.ports" ] && break; sleep 0.1; done
[ -s "$root/mp.ports" ] || { echo "the test management point did not start" >&2; exit 1; }
mpport() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$root/mp.ports" "$1"; }
http_port=$(mpport http)
https_port=$(mpport https)
echo "   plain port $http_port, TLS port $https_port"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
conf="$root/etc/opt/brindle/wexcm"
mkdir -p "$conf" "$root/var/opt/brindle/wexcm/cimomd"
for folder in logs wexcmd; do
  mkdir -p "$root/var/opt/brindle/wexcm/$folder"
  chown "$user:$group" "$root/var/opt/brindle/wexcm/$folder"
done
# The file holds the TCP password: readable by root alone from the start.
(umask 077 && cat > "$conf/cimomd.conf") <<CONF
cimomd.provider_dir = $prefix/lib/cimom/providers
cimomd.client_users = $user
cimomd.socket_group = $group
cimomd.http_port = $port
cimomd.http_user = demo
cimomd.http_password = $password
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = info
CONF
chmod 600 "$conf/cimomd.conf"
# The client's settings: the management point (the loopback name the test
# management point's TLS certificate carries), its ports and the site.
cat > "$conf/wexcm.conf" <<CONF
wexcm.mpe = 0x7f.0.0.1
wexcm.mpe.port = $http_port
wexcm.mpe.secureport = $https_port
wexcm.site_code = TST
wexcm.connect_timeout = 10
wexcm.poll_interval = 300
wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log
CONF
chmod 644 "$conf/wexcm.conf"
# The system runs on its own temporary tree and reads the real machine.
export WEXCM_ROOT="$root"
export WEXCM_SERVICE_USER="$user"
unset WEXCM_HOST_ROOT

echo "== compiling the schema into the repository"
schema="$prefix/share/wexcm/schema"
"$here/scripts/install-schema.sh" "$prefix/bin/mofcomp" "$schema"
# The site's trusted root key, as an installation supplies it.
cat > "$root/trk.mof" <<MOF
#pragma namespace("kovo/ccm/LocationServices")
instance of TrustedRootKey { SiteCode = "TST"; TrustedRootKey = "$(tr -d ' \n' < "$mpstate/site.blob.hex")"; };
MOF
"$prefix/bin/mofcomp" -n kovo "$root/trk.mof"
# One finished run of a metered program, as the metering collector records
# it, for the usage report to carry.
now=$(date -u +%Y%m%d%H%M%S)
cat > "$root/metered-run.mof" <<MOF
#pragma namespace("kovo/SoftwareMeteringAgent")
instance of CCM_HistoricalMeteredData
{
    MeteredDataID = "{demo-run-1}";
    Process = instance of TOVIK_Process { Name = "metered-tool"; Handle = "0";
        ModulePath = "/opt/tools/metered-tool"; UserName = "demo"; };
    StartTime = "$now.000000+000";
    EndTime = "$now.000000+000";
    Status = 0;
};
MOF
"$prefix/bin/mofcomp" -n kovo "$root/metered-run.mof"

echo "== starting cimomd (root $root)"
"$prefix/bin/cimomd" --foreground &
pids+=($!)
socket="$root/var/opt/brindle/wexcm/cimomd/cimomd.socket"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "cimomd did not open its socket" >&2; exit 1; }

echo "== starting the client daemon wexcmd"
# -d keeps it in the foreground (here: in the background of this script).
"$prefix/bin/wexcmd" -d -c "$conf/wexcm.conf" > "$root/wexcmd.out" 2>&1 &
pids+=($!)
daemon_log="$root/var/opt/brindle/wexcm/logs/wexcmd.log"
pidfile="$root/var/opt/brindle/wexcm/logs/wexcmd.pid"
for _ in $(seq 100); do [ -s "$pidfile" ] && break; sleep 0.1; done
[ -s "$pidfile" ] || { echo "wexcmd did not start:" >&2; cat "$root/wexcmd.out" >&2; exit 1; }

# invoke METHOD [NAME VALUE]...: a method of the central provider over the
# object manager's socket (scripts/cim-invoke.sh).
invoke() { "$here/scripts/cim-invoke.sh" "$socket" "$@"; }

echo "== the client's ID"
invoke getClientID
echo "== certificate maintenance: the management point's certificates, checked with the site key"
invoke runCertificateMaintenance PolicyID "{demo}" TriggerMessage ""
echo "== registration with the management point"
invoke doRegistration PolicyID "{demo}" TriggerMessage ""
echo "== machine policy from the management point"
invoke updateSMSPolicy PolicyID "{demo}" TriggerMessage ""

# DEMO_HUGE_POLICY_REPLY=1 (or a body fault of tests/mp, such as
# policy-body-many-parts): a second policy cycle whose bodies come as a
# multipart reply with a 200 MiB part; reports cimomd's memory around it
# (the benchmark of the reply cap; bench/providers/policy_reply_rss.sh).
if [ -n "${DEMO_HUGE_POLICY_REPLY:-}" ]; then
  cimomd_pid=${pids[1]}
  fault=$DEMO_HUGE_POLICY_REPLY
  [ "$fault" = 1 ] && fault=policy-body-huge-part
  mem() { grep -E "^$1:" "/proc/$cimomd_pid/status" | awk '{print $2}'; }
  echo "== refusing a policy reply ($fault; cimomd before: VmRSS $(mem VmRSS) kB, VmHWM $(mem VmHWM) kB)"
  curl -sS --max-time 10 "http://127.0.0.1:$http_port/__mp/fault?$fault" >/dev/null
  invoke updateSMSPolicy PolicyID "{demo}" TriggerMessage ""
  curl -sS --max-time 10 "http://127.0.0.1:$http_port/__mp/fault?" >/dev/null
  echo "   cimomd after: VmRSS $(mem VmRSS) kB, VmHWM $(mem VmHWM) kB (load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
fi

echo "== the machine policy now in the repository (kovo/policy)"
request='<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="EnumerateInstanceNames"><LOCALNAMESPACEPATH><NAMESPACE NAME="kovo"/><NAMESPACE NAME="policy"/></LOCALNAMESPACEPATH>
<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="CCM_Policy"/></IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>'
curl -sS --max-time 30 --unix-socket "$socket" -X POST http://localhost/cimom \
  -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall' \
  -H 'CIMMethod: EnumerateInstanceNames' -H 'CIMObject: kovo%2Fpolicy' --data-binary "$request" \
  | grep -o '<INSTANCENAME CLASSNAME="[^"]*"' | sed 's/.*CLASSNAME=/   /' | sort | uniq -c

echo "== file collection, run by the daemon on the policy's schedule"
# The new policy reaches the daemon's listener; the action {...0010} never
# ran, so the daemon runs it at once.
for _ in $(seq 600); do
  grep -q '"endpoint": "MP_SinvCollFileEndpoint"' "$mpstate/requests.jsonl" 2>/dev/null && break
  sleep 0.1
done
/usr/bin/python3 -c '
import json, sys
found = False
for line in open(sys.argv[1]):
    r = json.loads(line)
    n = r.get("notes", {})
    if n.get("endpoint") == "MP_SinvCollFileEndpoint":
        found = True
        print("   upload to %s (%s, %s report): %s, %s files" % (
            n["endpoint"], r["target"], n.get("report_type"), n.get("upload"), n.get("files")))
        for i in range(int(n.get("files", 0))):
            k = "file.%d." % i
            print("     %s  %s bytes  sha256 %s" % (n[k + "name"], n[k + "size"], n[k + "sha256"]))
    if n.get("status_class", "").startswith("CLIMSG_FILECOLL"):
        print("   status message %s: %s" % (n["status_class"], ", ".join(
            "%s=%s" % (p, n.get("status." + p)) for p in ("Data1", "Data2", "Data3")
            if "status." + p in n)))
if not found:
    print("   no upload arrived")' "$mpstate/requests.jsonl"
echo "   the same files here:"
(cd "$files" && find . -type f -name '*.conf' -exec sha256sum {} + | sed 's/^/     /')

# received ENDPOINT [FILETYPE]: waits (up to 3 minutes) until the test
# management point recorded a message to ENDPOINT and prints what it decoded.
received() {
  /usr/bin/python3 - "$mpstate/requests.jsonl" "$@" <<'PY'
import json, sys, time
log, endpoint = sys.argv[1], sys.argv[2]
deadline = time.time() + 180
while True:
    found = []
    try:
        for line in open(log):
            notes = json.loads(line).get("notes", {})
            if notes.get("endpoint") == endpoint:
                found.append(notes)
    except FileNotFoundError:
        pass
    if found or time.time() > deadline:
        break
    time.sleep(0.5)
if not found:
    print("   nothing arrived at", endpoint); sys.exit(0)
n = found[-1]
print("   %s: signature %s, %d bytes (sha256 %s...)" % (
    endpoint, n.get("payload_signature") or n.get("signature") or "-",
    n.get("payload_size", 0), str(n.get("payload_sha256", ""))[:16]))
if "report" in n:
    print("   report %s, action %s (%s)" % (n["report"], n.get("report_action_id"),
                                         n.get("report_description")))
    for item in filter(None, n.get("report_classes", "").split(";")):
        print("     ", item.replace("=", ": ", 1), "instances")
if "swm" in n:
    print("   usage report %s; runs (file|id|user|status): %s" % (n["swm"], n.get("swm_runs")))
PY
}

echo "== the offers of the distributed programs: the policy monitor's status events, sent by the status exporter"
/usr/bin/python3 - "$mpstate/requests.jsonl" <<'PY'
import json, sys, time
deadline = time.time() + 60
while True:
    offers = [n for n in (json.loads(l).get("notes", {}) for l in open(sys.argv[1]))
              if n.get("status_class") == "SoftDistProgramOfferReceivedEvent"]
    if len(offers) >= 2 or time.time() > deadline:
        break
    time.sleep(0.5)
for n in offers:
    print("   %s: advertisement %s, package %s, program %s, client %s" % (
        n["status_class"], n.get("status.AdvertisementId"), n.get("status.PackageName"),
        n.get("status.ProgramName"), n.get("status.ClientID")))
if not offers:
    print("   no offer arrived")
PY

echo "== hardware inventory, discovery and the metering report, run by the daemon on its schedule"
echo "   (the policy just stored names them; an action that never ran runs at once)"
received MP_HinvEndpoint
received MP_DdrEndpoint
received MP_RelayEndpoint

echo "== software inventory, run by the daemon on its schedule"
echo "   (rules: the dpkg programs in /usr/bin with their package, *.cfg below /etc/dpkg)"
received MP_SinvEndpoint
/usr/bin/python3 - "$mpstate/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    n = json.loads(line).get("notes", {})
    if n.get("endpoint") == "MP_SinvEndpoint":
        rows = [r for r in n.get("report_instances", "").split("\n") if r]
        files = [r for r in rows if "|Path=|" not in r]
        print("   %d file nodes, %d installed programs; the first file nodes:" % (
            len(files), len(rows) - len(files)))
        for r in files[:4]:
            print("     " + r.replace("FileSystemFile|", "", 1))
    if n.get("status_class") == "CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY":
        print("   status message %s: %s min %s s, %s" % (
            n["status_class"], n.get("status.Data1"), n.get("status.Data2"),
            n.get("status.InventoryActionID")))
PY

echo "== software distribution, run by the daemon on the program's schedule"
echo "   (content location from the test MP, the package from its loopback distribution point)"
/usr/bin/python3 - "$mpstate/requests.jsonl" <<'PY'
import json, sys, time
log = sys.argv[1]
deadline = time.time() + 180
ends = ("SoftDistProgramCompletedSuccessfullyEvent", "SoftDistProgramErrorEvent",
        "SoftDistAdvertDownloadFailedEvent")
while True:
    rows = [json.loads(line) for line in open(log)]
    if any(r.get("notes", {}).get("status_class") in ends for r in rows) or time.time() > deadline:
        break
    time.sleep(0.5)
for r in rows:
    n = r.get("notes", {})
    if n.get("endpoint") == "MP_LocationManager":
        print("   content location for %s (version %s): %s" % (
            n.get("locate_package"), n.get("locate_version"), n.get("locate_url")))
    elif r.get("path", "").startswith("/SMSPKG/"):
        what = "Depth " + n.get("dp_depth", "") if r["method"] == "PROPFIND" else "%s bytes" % n.get("dp_size")
        print("   distribution point: %s %s -> %s (%s)" % (r["method"], r["path"], r["status"], what))
    elif n.get("status_class", "").startswith("SoftDist"):
        print("   status %-45s %s" % (n["status_class"], n.get("status.PackageID") or
                                      n.get("status.PackageId") or n.get("status.AdvertisementId")))
PY

echo "== what the test management point was asked"
/usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print("  ", r.get("method"), r.get("scheme"), r.get("target"))' "$mpstate/requests.jsonl" 2>/dev/null || true

if command -v wbemcli >/dev/null; then
  # The credentials stay off wbemcli's command line, which every local user
  # can read: wbemcli takes the URL of the object path's first element
  # ("demo") from its host indirection file, named by WBEMCLI_IND, here of
  # mode 0600 (printf is the shell's own, so no process carries the password).
  (umask 077 && printf 'demo: http://demo:%s@127.0.0.1:%s\n' "$password" "$port" > "$root/wbemcli.ind")
  export WBEMCLI_IND="$root/wbemcli.ind"
  echo "== class names in kovo with wbemcli over the loopback TCP port"
  timeout 10 wbemcli ecn demo/kovo -noverify | sed 's/^/  /' | head -20
  echo "== the file collection cache in kovo/invagt (wbemcli ei)"
  timeout 10 wbemcli ei demo/kovo/invagt:C00000000_0000_0000_0000_000000000010 \
    -noverify | sed 's/^/  /' | head -20
  echo "== installed programs (Orvane_AddRemovePrograms in kovo/provider), the first three of them"
  programs=$(timeout 60 wbemcli ei demo/kovo/provider:Orvane_AddRemovePrograms -noverify)
  echo "  $(grep -c 'Orvane_AddRemovePrograms\.' <<<"$programs" || true) instances"
  awk '/Orvane_AddRemovePrograms\./ && n < 3 { print "  " substr($0, 1, 160) " ..."; n++ }' <<<"$programs"
fi
echo "== the daemon's log"
cat "$daemon_log" "$root/wexcmd.out" 2>/dev/null | grep -i "queue\|start\|schedul" | head -20 | sed 's/^/   /' || true
echo "== the actions' ends and the programs run as root (cimomd's log)"
grep -E "Invocation of .* finished: |Ran as root: " "$root/var/opt/brindle/wexcm/cimomd/cimomd.log" \
  | cut -c1-220 | head -30 | sed 's/^/   /' || true

# DEMO_IDLE_SECONDS=N: let the daemon settle for 20 s, then report the CPU it
# used over N seconds and its memory (how its idle figures are measured).
if [ -n "${DEMO_IDLE_SECONDS:-}" ]; then
  echo "== wexcmd idle over $DEMO_IDLE_SECONDS s (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  wp=$(cat "$pidfile")
  sleep 20
  ticks() { awk '{print $14 + $15}' "/proc/$wp/stat"; }
  t0=$(ticks)
  sleep "$DEMO_IDLE_SECONDS"
  echo "   CPU: $(($(ticks) - t0)) clock ticks of $(getconf CLK_TCK) a second"
  grep -E '^(VmRSS|VmHWM|Threads)' "/proc/$wp/status" | sed 's/^/   /'
  grep -E '^(Pss|Private_Clean|Private_Dirty):' "/proc/$wp/smaps_rollup" | sed 's/^/   /'
fi

echo "== stopping wexcmd, cimomd and the test management point"
for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
  kill -TERM "${pids[$i]}" 2>/dev/null || true
  wait "${pids[$i]}" 2>/dev/null || true
done
pids=()
echo "demo finished"
