#!/usr/bin/env bash
# The messages the site receives from two builds, decoded and compared, run by
# hand (not a test):
#   bench/e2e_reports_ab.sh BUILD_A BUILD_B [runs]
# (runs 0 with OUT set compares again what OUT holds.)
# Each build folder needs cimomd, mofcomp, wexcmd and the provider plug-ins
# built (configured as scripts/run-tests.sh does). Both run on this tree's
# schema, scripts and test management point (tests/mp), so that only the
# client's code differs. Each build runs the same cycle `runs` times (default
# 2), A and B alternated: the system as the demo runs it (scripts/demo.sh) on
# a temporary root (OUT/root for every run, so that paths in the reports
# compare), the daemon wexcmd included, with the policy sets
# base+inventory+software-inventory+distribution (hardware inventory of every
# class: inventory_items=all) and file collection of files of fixed content
# and times; the daemon runs hardware inventory, discovery, software
# inventory, file collection, the metering report and the distributions on
# their schedules
# (each once: every one of them never ran), the script adds a scheduled
# status message (sendScheduledMessage) and the stored state messages
# (processStateMessages). Once every message below has arrived and nothing
# more came for QUIET seconds (default 10; at most 5 minutes), the script
# runs two hardware inventories more that also ask for every property of
# every class of the schema: one on this machine ("Hardware #2"), one on a
# machine of an X server's log and configuration alone ("Hardware #3").
#
# Every asynchronous message the test management point received is one
# report of its type: the endpoint, with the file type, the status class or
# the inventory's description (a second and third of one numbered #2, #3).
# The synchronous requests (registration, policy, content location) are left
# out: they ask for replies, and carry the run's own key and times. A
# report's decoded form is what tests/mp decoded from it (inventory instances,
# metering records, status properties, collected files and their digests)
# or, for what tests/mp does not decode (state messages), its payload as
# text. The values that change from run to run on one machine are masked by
# the named rules of MASKS below (each says what it masks and why); nothing
# else is left out. Prints per report type the count and the SHA-256 of the
# masked reports of each run, and whether A and B agree: "same" when every
# run of both builds gives one digest, "A varies"/"B varies" when runs of one
# build disagree (a value to mask), "DIFFERS" when A and B disagree. The
# decoded reports stay in OUT (default a folder under /tmp, printed) for a
# diff: OUT/<build><run>/<type>.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n 's/^#   bench/bench/p' "$0" >&2; exit 2; }
builds=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
runs=${3:-2}
quiet=${QUIET:-10}
out=${OUT:-$(mktemp -d /tmp/e2e-reports-ab.XXXXXX)}
mkdir -p "$out"
user=$(id -un)
[ "$(id -u)" = 0 ] && user=$("$here/scripts/service-account.sh")
group=$(id -g "$user")
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if kill -TERM "${pids[$i]}" 2>/dev/null; then wait "${pids[$i]}" 2>/dev/null || true; fi
  done
  pids=()
}
trap stop_all EXIT
# The messages a cycle waits for (endpoint, or endpoint/status class).
expected="MP_HinvEndpoint MP_DdrEndpoint MP_SinvEndpoint MP_SinvCollFileEndpoint MP_RelayEndpoint/SWM
MP_RelayEndpoint/SMX StatusReceiver/SoftDistErrorNoContent
StatusReceiver/CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY
StatusReceiver/SoftDistProgramCompletedSuccessfullyEvent"

cycle() {  # cycle BUILD DIR: one run of the cycle; DIR/requests.jsonl is what the site received
  local build=$1 dir=$2 bin=$1/src/platform/cimom cimomd
  local hinv="{00000000-0000-0000-0000-000000000001}"
  # One root for every run, so that the paths in the reports compare.
  local root="$out/root"
  rm -rf "$root"
  mkdir -p "$dir" "$root" && chmod 755 "$out" "$root"
  # Files of fixed content and time, so that collected files compare.
  local files="$root/filecoll"
  mkdir -p "$files/etc/app" "$files/big"
  printf 'listen = 8080\n' >"$files/etc/app/app.conf"
  seq 1 400 >"$files/etc/site.conf"
  head -c 2048 /dev/zero >"$files/big/image.big"
  find "$files" -exec touch -h -d '2026-12-01 00:00:00 UTC' {} +
  /usr/bin/python3 "$here/tests/mp/mpserver.py" --state "$root/mp" --port-file "$root/mp.ports" \
    --time-limit 900 --set registration=0 --set inventory_items=all \
    --set policy_set=base+inventory+software-inventory+distribution --set file_collection=skip \
    --set "fc_root=$files" --set 'fc_schedule=SimpleInterval;Minutes=10080' >"$dir/mp.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$root/mp.ports" ] && break; sleep 0.1; done
  port() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$root/mp.ports" "$1"; }
  local conf="$root/etc/opt/brindle/wexcm" var="$root/var/opt/brindle/wexcm"
  # The plug-ins in the system's own tree (under WEXCM_ROOT whatever the host root).
  local plugins="$root/opt/brindle/wexcm/providers"
  mkdir -p "$conf" "$var/cimomd" "$plugins"
  for f in logs wexcmd; do mkdir -p "$var/$f" && chown "$user:$group" "$var/$f"; done
  for so in "$build"/src/providers/*/lib*.so; do ln -s "$so" "$plugins/"; done
  (umask 077 && cat >"$conf/cimomd.conf") <<CONF
cimomd.provider_dir = /opt/brindle/wexcm/providers
cimomd.client_users = $user
cimomd.socket_group = $group
log.main.type = file
log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log
log.main.level = info
CONF
  cat >"$conf/wexcm.conf" <<CONF
wexcm.mpe = 0x7f.0.0.1
wexcm.mpe.port = $(port http)
wexcm.mpe.secureport = $(port https)
wexcm.site_code = TST
wexcm.connect_timeout = 10
wexcm.poll_interval = 300
wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log
CONF
  chmod 644 "$conf/wexcm.conf"
  export WEXCM_ROOT="$root" WEXCM_SERVICE_USER="$user"
  unset WEXCM_HOST_ROOT
  "$here/scripts/install-schema.sh" "$bin/mofcomp" "$here/schema" >/dev/null
  # The site's key; one finished metered run and one unsent state message,
  # of fixed times, as the metering collector and a component store them.
  cat >"$root/seed.mof" <<MOF
#pragma namespace("kovo/ccm/LocationServices")
instance of TrustedRootKey { SiteCode = "TST"; TrustedRootKey = "$(tr -d ' \n' <"$root/mp/site.blob.hex")"; };
#pragma namespace("kovo/SoftwareMeteringAgent")
instance of CCM_HistoricalMeteredData { MeteredDataID = "{e2e-run-1}";
  Process = instance of TOVIK_Process { Name = "metered-tool"; Handle = "0";
    ModulePath = "/opt/tools/metered-tool"; UserName = "demo"; };
  StartTime = "20261201000000.000000+000"; EndTime = "20261201000500.000000+000"; Status = 0; };
#pragma namespace("kovo/ccm")
instance of CCM_StateMessage { TopicID = "{e2e-topic}"; TopicType = 500; TopicIDType = 3;
  StateID = 2; MessageTime = "20261201000000.000000+000"; Criticality = 0; UserFlags = 0;
  UserParameters = {"one", "two"}; StateDetails = "details"; StateDetailsType = 0; MessageSent = FALSE; };
MOF
  "$bin/mofcomp" -n kovo "$root/seed.mof" >/dev/null
  local socket="$var/cimomd/cimomd.socket"
  start_cimomd() {
    "$bin/cimomd" --foreground >>"$dir/cimomd.out" 2>&1 &
    cimomd=$!
    pids+=("$cimomd")
    for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
  }
  start_cimomd
  "$build/src/daemon/wexcmd" -d -c "$conf/wexcm.conf" >"$dir/wexcmd.out" 2>&1 &
  local wexcmd=$!
  pids+=("$wexcmd")
  invoke() { "$here/scripts/cim-invoke.sh" "$socket" "$@" >>"$dir/invoke.out" 2>&1 || true; }
  invoke runCertificateMaintenance PolicyID "{e2e}" TriggerMessage ""
  invoke doRegistration PolicyID "{e2e}" TriggerMessage ""
  invoke updateSMSPolicy PolicyID "{e2e}" TriggerMessage ""
  invoke sendScheduledMessage PolicyID "{e2e}" TriggerMessage \
    'instance of SoftDistErrorNoContent { AdvertisementId = "TST20001"; PackageName = "e2e"; };'
  invoke processStateMessages PolicyID "{e2e}" TriggerMessage ""
  /usr/bin/python3 - "$root/mp/requests.jsonl" "$quiet" "$expected" <<'PY' || echo "   (cycle ended by its time limit)"
import json, os, sys, time
log, quiet, expected = sys.argv[1], float(sys.argv[2]), set(sys.argv[3].split())
deadline, last_size, last_change = time.time() + 300, -1, time.time()
while time.time() < deadline:
    seen = set()
    for line in open(log):
        n = json.loads(line).get("notes", {})
        seen.add(n.get("endpoint", ""))
        seen.add("%s/%s" % (n.get("endpoint"), n.get("file_type") or n.get("status_class")))
    size = os.path.getsize(log)
    if size != last_size:
        last_size, last_change = size, time.time()
    if expected <= seen and time.time() - last_change >= quiet:
        sys.exit(0)
    time.sleep(0.5)
print("   missing:", " ".join(sorted(expected - seen)))
sys.exit(1)
PY
  # Then a hardware inventory that also asks for every property of every
  # class of the schema (the site's policy names four of each): its items
  # added with the daemon and cimomd stopped, so that mofcomp writes the
  # repository, then the action called once.
  kill -TERM "$wexcmd" "$cimomd"
  wait "$wexcmd" "$cimomd" 2>/dev/null || true
  /usr/bin/python3 - "$here/schema/hardware-inventory.mof" "$hinv" >"$root/full.mof" <<'PY'
import re, sys
text, action = open(sys.argv[1]).read(), sys.argv[2]
for n, (cls, body) in enumerate(re.findall(r"^class TOVIK_(\w+)\s*\{(.*?)^\};", text, re.M | re.S)):
    props = re.findall(r"(\w+)\s*;", re.sub(r"\[[^\]]*\]\s*", " ", body))
    print('instance of InventoryDataItem { ItemID = "E2E%d"; InventoryActionID = "%s"; '
          'ItemClass = "Win32_%s"; Namespace = "root\\\\cimv2"; Properties = "%s"; PolicyID = "E2E"; };'
          % (n, action, cls, ",".join(props)))
PY
  "$bin/mofcomp" -n kovo/policy "$root/full.mof" >>"$dir/mofcomp.out" 2>&1
  start_cimomd
  local trigger="&lt;InventoryMessage MessageType='InventoryAction'&gt;&lt;InventoryAction ActionType='Predefined'&gt;&lt;InventoryActionID&gt;$hinv&lt;/InventoryActionID&gt;&lt;ReportType&gt;Full&lt;/ReportType&gt;&lt;/InventoryAction&gt;&lt;/InventoryMessage&gt;"
  invoke doHardwareInventory PolicyID "{e2e}" TriggerMessage "$trigger"
  # And once more on a machine of an X server's log and configuration alone
  # (tests/fixtures/xorg, under WEXCM_HOST_ROOT): this machine has no display,
  # so only there do the video controller, monitor and input device readers
  # find anything.
  kill -TERM "$cimomd"
  wait "$cimomd" 2>/dev/null || true
  mkdir -p "$root/xhost/var/log" "$root/xhost/etc/X11"
  cp "$here/tests/fixtures/xorg/Xorg.dualhead.log" "$root/xhost/var/log/Xorg.0.log"
  cp "$here/tests/fixtures/xorg/xorg.conf" "$root/xhost/etc/X11/xorg.conf"
  WEXCM_HOST_ROOT="$root/xhost" start_cimomd
  invoke doHardwareInventory PolicyID "{e2e}" TriggerMessage "$trigger"
  stop_all
  cp "$root/mp/requests.jsonl" "$dir/requests.jsonl"
  rm -rf "$root"
}

echo "machine: $(nproc) cores; $(uptime)"
for r in $(seq "$runs"); do  # runs=0 with OUT: compares what OUT holds
  order=(0 1)
  [ $((r % 2)) -eq 0 ] && order=(1 0)
  for i in "${order[@]}"; do
    label=$([ "$i" = 0 ] && echo A || echo B)
    echo "== $label run $r (${builds[$i]})"
    cycle "${builds[$i]}" "$out/$label$r"
  done
done

/usr/bin/python3 - "$out" <<'PY'
import hashlib, json, os, re, sys
out = sys.argv[1]


def field(names):
    """The values of the fields NAMES ("Name=value", "|"-separated) of a decoded line."""
    return r"((?:^|\|)(?:%s)=)(?:\\.|[^|\\])*" % names


# MASKS: (name, the report types it applies to, what it masks: a pattern whose
# first group is kept and the rest becomes <name>, why the value varies).
MASKS = [
    ("pid", r"StatusReceiver/.*", field("ProcessID|ThreadID"),
     "the process and thread that sent the status message"),
    ("time", r"StatusReceiver/.*", field("DateTime"), "when the status message was made"),
    ("duration", r"StatusReceiver/CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY",
     field("Data1|Data2"), "how long the inventory took, its minutes and seconds"),
    ("time", r"MP_DdrEndpoint.*", field("ClientIdChangeDate"),
     "when the client took its ID: each run registers a new client"),
    ("client key", r"MP_DdrEndpoint.*", field("EncodedSigningPublicKey"),
     "the client's signing key, made anew on each run's root"),
    ("time", r"MP_RelayEndpoint/SMX", r"(<Date>)[^<]*", "when the state message report was made"),
    ("free space", r"MP_HinvEndpoint.*", field("FreeSpace|UsedPercentage"),
     "what the machine's disks hold at the moment"),
    ("free memory", r"MP_HinvEndpoint.*",
     field("AvailableVirtualMemory|FreePhysicalMemory|FreeVirtualMemory|"
           "PhysicalMemoryUsedPercentage|VirtualMemoryUsedPercentage"),
     "the machine's memory in use at the moment"),
    ("load", r"MP_HinvEndpoint.*", field("LoadAverage1|LoadAverage5|LoadAverage15"),
     "the machine's load average at the moment"),
    ("process list", r"MP_HinvEndpoint.*", r"^(Win32_(?:Process|Service)\|).*",
     "the machine's processes and its daemons (named with their pids): what runs beside the "
     "cycle; each class's run of instances becomes one line"),
]


def masked(kind, lines):
    out = []
    for line in lines:
        text = line
        for name, kinds, pattern, _ in MASKS:
            if re.fullmatch(kinds, kind):
                text = re.sub(pattern, lambda m: m.group(1) + "<%s>" % name, text)
        if text == line or not out or out[-1] != text:  # a run of masked lines is one
            out.append(text)
    return out


def decoded(n):
    """The message as lines of Name=value fields, from tests/mp's notes: how the
    site judged its envelope and signatures, then its decoded report."""
    checks = "|".join("%s=%s" % (k, n.get(k, "")) for k in (
        "envelope_check", "ranges", "decrypted", "payload_signature", "clientid_signature",
        "signature"))
    return [checks] + report_lines(n)


def report_lines(n):
    for what in ("report", "swm", "status", "upload"):
        if what in n and n[what] != "ok":
            return ["%s=%s" % (what, n[what])]  # tests/mp could not read it
    if n.get("report") == "ok":
        head = ["header|" + "|".join("%s=%s" % (k, n.get("report_" + k, "")) for k in
                                     ("header", "action_id", "description", "action_type",
                                               "last_update"))]
        return head + n.get("report_instances", "").split("\n")
    if n.get("swm") == "ok":
        return n.get("swm_records", "").split("\n")
    if n.get("status") == "ok":
        return ["class=" + n["status_class"]] + [
            "%s=%s" % (p, n.get("status." + p, "").replace("|", "\\|"))
            for p in n.get("status_properties", "").split(",") if p]
    if "upload" in n:
        lines = ["upload=%s|report_type=%s|report_content=%s" % (
            n["upload"], n.get("report_type"), n.get("report_content"))]
        for i in range(int(n.get("files", 0))):
            k = "file.%d." % i
            lines.append("name=%s|size=%s|sha256=%s|%s" % (n.get(k + "name"), n.get(k + "size"),
                                                          n.get(k + "sha256"), n.get(k + "fields")))
        return lines
    if "payload_hex" in n:
        text = bytes.fromhex(n["payload_hex"]).decode("utf-16-le", "replace").strip("\ufeff\x00")
        return ["payload=" + text.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n")]
    return ["payload_sha256=%s" % n.get("payload_sha256")]


results = {}  # type -> {run label: (count, digest)}
for label in sorted(os.listdir(out)):
    log = os.path.join(out, label, "requests.jsonl")
    if not os.path.exists(log):
        continue
    reports, arrived = {}, {}
    for line in open(log):
        n = json.loads(line).get("notes", {})
        if n.get("reply_mode") != "Async":
            continue
        kind = n["endpoint"] + ("/" + (n.get("file_type") or n.get("status_class")
                                       or n.get("report_description") or "")).rstrip("/")
        if "report_description" in n:  # inventories in order: the second hardware one its own
            arrived[kind] = arrived.get(kind, 0) + 1
            kind += "" if arrived[kind] == 1 else " #%d" % arrived[kind]
        reports.setdefault(kind, []).append("\n".join(masked(kind, decoded(n))))
    for kind, texts in reports.items():
        texts.sort()  # messages of one type arrive in no fixed order
        with open(os.path.join(out, label, kind.replace("/", "_").replace(" #", "_") + ".txt"), "w") as f:
            f.write("\n\n".join(texts) + "\n")
        digest = hashlib.sha256("\n\n".join(texts).encode()).hexdigest()
        results.setdefault(kind, {})[label] = (len(texts), digest)

labels = sorted({l for row in results.values() for l in row})
print("%-62s %s  %s" % ("report type", "  ".join("%-17s" % l for l in labels), "A vs B"))
for kind in sorted(results):
    row = results[kind]
    cells = ["%-17s" % ("%d %s" % (row[l][0], row[l][1][:12]) if l in row else "-") for l in labels]
    a = {row.get(l) for l in labels if l.startswith("A")}
    b = {row.get(l) for l in labels if l.startswith("B")}
    verdict = ("same" if a == b and len(a) == 1 else "A varies" if len(a) > 1 else
               "B varies" if len(b) > 1 else "DIFFERS")
    print("%-62s %s  %s" % (kind, "  ".join(cells), verdict))
for name, kinds, _, why in MASKS:
    print("masked: <%s> in %s: %s" % (name, kinds, why))
print("decoded reports:", out)
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
