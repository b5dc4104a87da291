"""Registration and machine policy of the test MP.

Written from the policy protocol alone. It answers the synchronous
endpoints MP_ClientRegistration and MP_PolicyManager (through
mp.sync_bodies, which message_pages.py consults unless reply_body is set)
and serves the policy bodies the assignments name.

Registration: each request gets the next status of the "registration"
setting (comma-separated, the last one repeats; default "0"), with the
SMSID of the "smsid" setting (without "registration", message_pages.py's
default reply stands) (default GUID:C0FFEE00-0000-4000-8000-000000000001;
"-" for none). The request's RequestType and SMSID are in its notes.

Assignments: <ReplyAssignments> with one PolicyAssignment per policy of the
"policy_set" setting:
  base       P1 (WMI-MOF: the policy update schedule and a metering rule),
             P2 (WMI-XML, UTF-16: two software distributions)
  changed    P1 with the rule changed, P2 with one distribution removed
             and one added
  big:N      P1 with N metering rules
  inventory  P4 (WMI-MOF): InventoryAction and InventoryDataItem policy for
             hardware inventory and discovery, their schedules with
             InventoryMessage triggers, the metering report's schedule (every
             "swm_minutes" minutes, default 10080), and metering enabled with
             a rule for "metered-tool" (the setting swm_tool names another
             program); with the setting inventory_items=all
             hardware inventory names every hardware class
  software-inventory
             P6 (WMI-MOF): software inventory enabled, its schedule with an
             InventoryMessage trigger, and two rules (see below)
  programs   P2 with two software distributions: one whose policy carries
             no PRG_PRF_Disabled, one with PRG_PRF_Disabled TRUE
  none       no assignment
  softdist   P1 and P3 (WMI-MOF: the programs of the software distribution
             command provider's tests, below)
  distribution, distribution-faults, distribution-big, distribution-runs,
  distribution-restarts, distribution-restarts-2, distribution-pair,
  distribution-survivor
             P5, P20..P32 and P33 (WMI-MOF): distributed programs with their
             schedules, whose packages the distribution point of
             distribution_pages.py serves (listed there)
Sets joined with "+" are served together ("base+inventory").
(without "policy_set", message_pages.py's default reply stands)
With the "file_collection" setting ("skip", or "noskip" for a trigger
without SkipScan) every policy set also has P9 (WMI-MOF, file collection,
below).
Each PolicyLocation reads "http://<mp>/SMS_MP/.sms_pol?pid=<id>&ver=<v>"
and carries PolicyHash (MD5, upper-case hex) and PolicyHashEx
("SHA256:<hex>") of the body as served. The setting "reset" = N answers the
first N policy requests with <Registration TaskType="Reset"/>.

Routes: GET /SMS_MP/.sms_pol (direct), GET /WEXCM_MP_Proxy/get_policy.aspx
(proxy); the query names pid and ver; the client appends smsid.

File collection policy (P9, file_collection_policy below): InventoryAction
{...0002} (the site's software inventory action, which enables file
collection), a CCM_Scheduler_ScheduledMessage {...0010} with a
FileCollectionMessage trigger (CollectionType "Delta", SkipScan
"skpswi.dat" unless file_collection=noskip; the schedule of the "fc_schedule"
setting, default "SimpleInterval;Minutes=1") and two rules under the folder
of the "fc_root" setting (default /srv/filecoll):
  FC1  *.conf below <fc_root>/etc, 64 KiB each, 1024 KiB in all
  FC2  *.big in <fc_root>/big (not below), 1 KiB in all: a larger file
       makes the client give the rule up (a warning status message)
With the "fc_moddate" setting (a CIM datetime) FC1 also carries it as its
ModificationDate: older files are rejected, not sent.

Faults:
  policy-bad-hash      P2's PolicyHash does not match its body
  policy-bad-hashex    P2's PolicyHashEx does not match its body
  policy-body-500      P2's body is answered with status 500
  policy-body-tampered P2's body differs from the one the hashes describe
  policy-body-nested   P1's body (hashed as served) also holds an instance whose
                       values nest 17 instances deep (past the MOF bound of 16)
"""

import hashlib
import threading
import urllib.parse

_lock = threading.Lock()
_counters = {"registration": 0, "reset": 0}

SCHEDULE = """instance of CCM_Scheduler_ScheduledMessage
{
    ScheduledMessageID = "{00000000-0000-0000-0000-000000000021}";
    TargetEndpoint = "direct:PolicyAgent_RequestAssignments";
    Triggers = {"SimpleInterval;Minutes=60"};
    PolicyID = "P1";
    PolicySource = "SMS:TST";
};
"""


def _rule(n, file_name):
    return """instance of CCM_SoftwareMeteringRule
{
    RuleID = "TST%05d";
    FileName = "%s";
    ProductName = "Product \\"%d\\"";
    PolicyID = "P1";
};
""" % (n, file_name, n)


def _mof_policy(pid, version, mof):
    text = mof.replace("]]>", "]]]]><![CDATA[>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Policy PolicyID="%s" PolicyVersion="%s" '
            'PolicySource="SMS:TST"><PolicyRule PolicyRuleID="%s-R1">'
            '<PolicyAction PolicyActionType="WMI-MOF"><![CDATA[%s]]></PolicyAction>'
            '</PolicyRule></Policy>' % (pid, version, pid, text)).encode("utf-8")


def _distribution(adv, name, disabled=None):
    props = [("ADV_AdvertisementID", adv), ("PKG_PackageID", "TST00001"),
             ("PRG_ProgramID", "Install"), ("PKG_Name", name)]
    flag = ("" if disabled is None else
            '<property name="PRG_PRF_Disabled" type="11"><value>%s</value></property>'
            % ("true" if disabled else "false"))
    return '<instance class="CCM_SoftwareDistribution">%s%s</instance>' % ("".join(
        '<property name="%s" type="8"><value>%s</value></property>' % p for p in props), flag)


def _xml_policy(pid, version, instances):
    text = ('<?xml version="1.0" encoding="UTF-16"?>\n<Policy PolicyID="%s" PolicyVersion="%s" '
            'PolicySource="SMS:TST"><PolicyRule PolicyRuleID="%s-R1">'
            '<PolicyAction PolicyActionType="WMI-XML">%s</PolicyAction></PolicyRule></Policy>'
            % (pid, version, pid, "".join(instances)))
    return b"\xff\xfe" + text.encode("utf-16-le")


# --- Programs for the software distribution command provider (policy_set
# "softdist"): P3 holds five CCM_SoftwareDistribution instances of package
# TST00003, told apart by their advertisement:
#   TST30001 "wex:script run.sh ..." with a quoted argument holding a blank,
#            PRG_MaxDuration 60, PKG_PSF_ContainsSourceFiles, and
#            PRG_WorkingDirectory "bin" (the package's sub-folder)
#   TST30002 "wex:script sleep.sh", PRG_MaxDuration 1 (outruns its limit)
#   TST30003 disabled; TST30004 expired in 2020; TST30005 no command line
def _program(adv, program, extra):
    return """instance of CCM_SoftwareDistribution
{
    ADV_AdvertisementID = "%s";
    PKG_PackageID = "TST00003";
    PRG_ProgramID = "%s";
    PKG_Name = "Tools \\"3\\"";
    PKG_Version = "1";
    PRG_ProgramName = "%s program";
    PolicyID = "P3";
    PolicySource = "SMS:TST";
%s};
""" % (adv, program, program, extra)


SOFTDIST = (
    _program("TST30001", "Run", '    PRG_CommandLine = "wex:script run.sh \\"a b\\" c";\n'
             '    PRG_MaxDuration = 60;\n    PKG_PSF_ContainsSourceFiles = TRUE;\n'
             '    PRG_WorkingDirectory = "bin";\n')
    + _program("TST30002", "Sleep", '    PRG_CommandLine = "wex:script sleep.sh";\n'
               '    PRG_MaxDuration = 1;\n    PKG_PSF_ContainsSourceFiles = TRUE;\n'
               '    PRG_WorkingDirectory = "bin";\n')
    + _program("TST30003", "Off", '    PRG_CommandLine = "wex:script run.sh";\n'
               '    PRG_PRF_Disabled = TRUE;\n')
    + _program("TST30004", "Old", '    PRG_CommandLine = "wex:script run.sh";\n'
               '    ADV_ExpirationTime = "20200101000000.000000+000";\n'
               '    ADV_ExpirationTimeIsGMT = TRUE;\n')
    + _program("TST30005", "Empty", ""))


def softdist_policies():
    return [("P1", "1.00", _mof_policy("P1", "1.00", SCHEDULE + _rule(1, "tool.exe"))),
            ("P3", "1.00", _mof_policy("P3", "1.00", SOFTDIST))]
# --- Inventory and metering (policy set "inventory") ------------------------

HINV = "{00000000-0000-0000-0000-000000000001}"
DDR = "{00000000-0000-0000-0000-000000000003}"
METERING_REPORT = "{00000000-0000-0000-0000-000000000106}"
# (action, site class, site namespace, properties) of the inventory items.
INVENTORY_ITEMS = [
    (HINV, "Win32_Processor", "root\\cimv2", "DeviceID,Name,Manufacturer,MaxClockSpeed"),
    (HINV, "Win32_LogicalDisk", "root\\cimv2", "DeviceID,FileSystem,Size,FreeSpace"),
    (HINV, "Win32_NetworkAdapter", "root\\cimv2", "DeviceID,Name,MACAddress"),
    (HINV, "Win32_BIOS", "root\\cimv2", "Name,Manufacturer,Version"),
    (HINV, "Win32_ComputerSystem", "root\\cimv2", "Name,Manufacturer,Model"),
    (HINV, "Win32_OperatingSystem", "root\\cimv2", "Name,Caption,Version"),
    (DDR, "Win32_ComputerSystem", "root\\cimv2", "Name,Domain"),
    # The client information classes, as the site names them in root\ccm.
    (DDR, "CCM_System", "root\\ccm", "Name,Domain,SMSID,SystemRole,SystemType"),
    (DDR, "CCM_CCM_AD_Site_Info", "root\\ccm", "ADSiteName"),
    (DDR, "CCM_SMS_Authority", "root\\ccm", "Name"),
    (DDR, "CCM_CCM_Computer_System", "root\\ccm", "Domain"),
    (DDR, "CCM_CCM_Client", "root\\ccm", "ClientIdChangeDate,PreviousClientId"),
    (DDR, "CCM_CCM_Discovery_Data", "root\\ccm", "PlatformID"),
    (DDR, "CCM_ClientSecurityInformation", "root\\ccm", "EncodedSigningPublicKey"),
    (DDR, "CCM_CCM_Client_Identification", "root\\ccm", "HardwareID1"),
    (DDR, "CCM_CCM_Network_Adapter_Config", "root\\ccm", "IPSubnet"),
]


# The setting inventory_items=all: hardware inventory names every hardware
# class of the site's schema (for measuring one whole inventory).
ALL_HARDWARE_CLASSES = (
    "BIOS CDROMDrive ComputerSystem DesktopMonitor DiskDrive DiskPartition IDEController "
    "Keyboard LogicalDisk LogicalMemoryConfiguration MotherboardDevice NetworkAdapter "
    "NetworkAdapterConfiguration OperatingSystem ParallelPort PointingDevice POTSModem Process "
    "Processor SCSIController Service SoundDevice SystemEnclosure TapeDrive USBController "
    "VideoController").split()


def _inventory_items(settings):
    if settings.get("inventory_items") != "all":
        return INVENTORY_ITEMS
    return [(HINV, "Win32_" + c, "root\\cimv2", "Name,DeviceID,Caption,Description")
            for c in ALL_HARDWARE_CLASSES] + [i for i in INVENTORY_ITEMS if i[0] == DDR]


def _inventory_schedule(action, minutes, message):
    return """instance of CCM_Scheduler_ScheduledMessage
{
    ScheduledMessageID = "%s";
    Triggers = {"SimpleInterval;Minutes=%d"};
    TriggerMessage = "%s";
    PolicyID = "P4";
    PolicySource = "SMS:TST";
};
""" % (action, minutes, message.replace('"', '\\"'))


def _inventory_trigger(action, description):
    return ("<InventoryMessage MessageType='InventoryAction'><InventoryAction "
            "ActionType='Predefined'><InventoryActionID>%s</InventoryActionID>"
            "<Description>%s</Description><ReportType>Full</ReportType></InventoryAction>"
            "</InventoryMessage>" % (action, description))


def inventory_policy(settings):
    """P4: the inventory actions, their items and schedules, and metering."""
    mof = ""
    for action in (HINV, DDR):
        mof += ('instance of InventoryAction { InventoryActionID = "%s"; '
                'InventoryActionLastUpdateTime = "20261201000000.000000+000"; PolicyID = "P4"; };\n'
                % action)
    for n, (action, cls, ns, props) in enumerate(_inventory_items(settings)):
        mof += ('instance of InventoryDataItem { ItemID = "I%d"; InventoryActionID = "%s"; '
                'ItemClass = "%s"; Namespace = "%s"; Properties = "%s"; PolicyID = "P4"; };\n'
                % (n, action, cls, ns.replace("\\", "\\\\"), props))
    mof += _inventory_schedule(HINV, 10080, _inventory_trigger(HINV, "Hardware"))
    mof += _inventory_schedule(DDR, 10080, _inventory_trigger(DDR, "Discovery"))
    mof += _inventory_schedule(METERING_REPORT, int(settings.get("swm_minutes", "10080")), "")
    mof += ("instance of CCM_SoftwareMeteringClientConfig { SiteSettingsKey = 1; Enabled = TRUE; "
            "MaximumUsageInstancesPerReport = 1000; PolicyID = \"P4\"; };\n"
            "instance of CCM_SoftwareMeteringRule { RuleID = \"TST00100\"; ExplorerFilename = "
            "\"%s\"; FileName = \"%s\"; FileVersion = \"*\"; "
            "PolicyID = \"P4\"; };\n" % ((settings.get("swm_tool", "metered-tool"),) * 2))
    return ("P4", "1.00", _mof_policy("P4", "1.00", mof))


# --- File collection policy (P9) ------------------------------------------

FILE_COLLECTION_ID = "{00000000-0000-0000-0000-000000000010}"
SOFTWARE_INVENTORY_ID = "{00000000-0000-0000-0000-000000000002}"


def _mof_text(value):
    return value.replace("\\", "\\\\").replace('"', '\\"')


def _fc_rule(rule_id, name, root, subdirs, individual_kb, total_kb):
    return """instance of OrvaneKovo_FileCollectionFilteringRule
{
    RuleID = "%s";
    PolicyInstanceID = "%s";
    PolicyID = "P9";
    Name = "%s";
    PathType = 1;
    PathName = "%s";
    PathSearchSubdirectories = %s;
    CaseSensitiveMatch = FALSE;
    MaximumIndividualFileSize = %d;
    MaximumTotalSizeOfMatchingFilesToUpload = %d;
};
""" % (rule_id, rule_id, _mof_text(name), _mof_text(root), "TRUE" if subdirs else "FALSE",
       individual_kb, total_kb)


def file_collection_policy(settings, with_skip):
    """The MOF text of P9: enablement, schedule with trigger, rules."""
    root = settings.get("fc_root", "/srv/filecoll").rstrip("/")
    trigger = ("<FileCollectionMessage MessageType=\"Collection\"><FileCollectionAction>"
               "<FileCollectionActionID>%s</FileCollectionActionID>"
               "<CollectionType>Delta</CollectionType>%s</FileCollectionAction>"
               "</FileCollectionMessage>"
               % (FILE_COLLECTION_ID, "<SkipScan>skpswi.dat</SkipScan>" if with_skip else ""))
    schedule = settings.get("fc_schedule", "SimpleInterval;Minutes=1")
    return ("""instance of InventoryAction
{
    InventoryActionID = "%s";
    InventoryActionLastUpdateTime = "20260101000000.000000+000";
    PolicyID = "P9";
};
instance of CCM_Scheduler_ScheduledMessage
{
    ScheduledMessageID = "%s";
    TargetEndpoint = "direct:InventoryAgent";
    Triggers = {"%s"};
    TriggerMessage = "%s";
    PolicyID = "P9";
    PolicySource = "SMS:TST";
};
""" % (SOFTWARE_INVENTORY_ID, FILE_COLLECTION_ID, _mof_text(schedule), _mof_text(trigger))
            + _with_moddate(_fc_rule("FC1", "*.conf", root + "/etc", True, 64, 1024),
                            settings.get("fc_moddate"))
            + _fc_rule("FC2", "*.big", root + "/big", False, 0, 1))


def _with_moddate(rule, moddate):
    """The rule's MOF text with ModificationDate = moddate, when one is given."""
    if not moddate:
        return rule
    return rule.replace("    PathType = 1;\n",
                        "    PathType = 1;\n    ModificationDate = \"%s\";\n" % _mof_text(moddate))


# --- Software inventory (policy set "software-inventory") ---------------------

SINV = "{00000000-0000-0000-0000-000000000002}"


def software_inventory_policy():
    """P6: software inventory enabled, its schedule, and two rules: the dpkg
    programs directly in /usr/bin (with file and product details), and
    "*.conf" files below /etc/dpkg."""
    mof = ('instance of InventoryAction { InventoryActionID = "%s"; PolicyID = "P6"; };\n' % SINV)
    mof += _inventory_schedule(SINV, 10080, _inventory_trigger(SINV, "Software")).replace(
        '"P4"', '"P6"')
    rule = ('instance of OrvaneKovo_InventoryFilteringRule { RuleID = "%s"; '
            'PolicyInstanceID = "%s"; Name = "%s"; PathType = 1; PathName = "%s"; '
            'PathSearchSubdirectories = %s; CaseSensitiveMatch = FALSE; '
            'ProvideFileDetails = TRUE; ProvideProductDetails = TRUE; PolicyID = "P6"; };\n')
    mof += rule % ("SINV1", "SINV1", "DPKG*", "/usr/bin", "FALSE")
    mof += rule % ("SINV2", "SINV2", "*.cfg", "/etc/dpkg", "TRUE")
    return ("P6", "1.00", _mof_policy("P6", "1.00", mof))


def policies(settings):
    """[(pid, version, body bytes)] of the current policy set; sets joined with
    "+" are served together ("base+inventory"); the "file_collection" setting
    adds the file collection policy."""
    out = []
    for name in settings.get("policy_set", "base").split("+"):
        out.extend(_policy_set(name, settings))
    fc = settings.get("file_collection")
    if fc:
        out.append(("P9", "1.00", _mof_policy("P9", "1.00", file_collection_policy(
            settings, fc != "noskip"))))
    return out


def _served(req):
    """policies() as served to this request (its faults applied)."""
    out = policies(req.settings)
    if "policy-body-nested" in req.faults:
        nested = "1"
        for _ in range(18):
            nested = "instance of CCM_Nested { Value = %s; }" % nested
        out = [(pid, version, _mof_policy(pid, version, SCHEDULE + _rule(1, "tool.exe") +
                                          nested + ";\n"))
               if pid == "P1" else (pid, version, body) for pid, version, body in out]
    return out


def _policy_set(name, settings):
    if name in ("distribution", "distribution-faults", "distribution-big", "distribution-runs",
                "distribution-restarts", "distribution-restarts-2", "distribution-pair",
                "distribution-survivor"):
        import distribution_pages  # the programs and packages of distribution_pages.py
        return distribution_pages.policy_set(name, settings, _mof_policy)
    if name == "inventory":
        return [inventory_policy(settings)]
    if name == "software-inventory":
        return [software_inventory_policy()]
    if name == "none":
        return []
    if name == "softdist":
        return softdist_policies()
    if name.startswith("big:"):
        count = int(name[4:])
        return [("P1", "1.00", _mof_policy("P1", "1.00", SCHEDULE + "".join(
            _rule(n, "tool%d.exe" % n) for n in range(count))))]
    if name == "programs":
        return [("P2", "1.00", _xml_policy("P2", "1.00", [
            _distribution("TST20004", "Unflagged"),
            _distribution("TST20005", "Disabled", disabled=True)]))]
    if name == "changed":
        return [("P1", "2.00", _mof_policy("P1", "2.00", SCHEDULE + _rule(1, "changed.exe"))),
                ("P2", "2.00", _xml_policy("P2", "2.00", [_distribution("TST20001", "Editor"),
                                                          _distribution("TST20003", "Viewer")]))]
    return [("P1", "1.00", _mof_policy("P1", "1.00", SCHEDULE + _rule(1, "tool.exe"))),
            ("P2", "1.00", _xml_policy("P2", "1.00", [_distribution("TST20001", "Editor"),
                                                      _distribution("TST20002", "Shell")]))]


def _assignments(req):
    if "policy_set" not in req.settings:
        return None
    with _lock:
        resets = int(req.settings.get("reset", "0") or "0")
        if _counters["reset"] < resets:
            _counters["reset"] += 1
            req.notes["assignments"] = "reset"
            return '<Registration TaskType="Reset"/>'
    out = []
    for pid, version, body in _served(req):
        md5 = hashlib.md5(body).hexdigest().upper()
        sha = hashlib.sha256(body).hexdigest().upper()
        if pid == "P2" and "policy-bad-hash" in req.faults:
            md5 = hashlib.md5(body + b"x").hexdigest().upper()
        if pid == "P2" and "policy-bad-hashex" in req.faults:
            sha = hashlib.sha256(body + b"x").hexdigest().upper()
        out.append('<PolicyAssignment PolicyAssignmentID="{A-%s}"><Policy PolicyID="%s" '
                   'PolicyVersion="%s"><PolicyLocation PolicyHash="%s" PolicyHashEx="SHA256:%s">'
                   'http://&lt;mp&gt;/SMS_MP/.sms_pol?pid=%s&amp;ver=%s</PolicyLocation></Policy>'
                   '</PolicyAssignment>' % (pid, pid, version, md5, sha, pid, version))
    req.notes["assignments"] = str(len(out))
    return ('<ReplyAssignments SchemaVersion="1.00" ReplyType="Full">%s</ReplyAssignments>'
            % "".join(out))


def _registration(req):
    if "registration" not in req.settings:
        return None
    statuses = (req.settings.get("registration") or "0").split(",")
    with _lock:
        n = _counters["registration"]
        _counters["registration"] += 1
    status = statuses[min(n, len(statuses) - 1)]
    smsid = req.settings.get("smsid", "GUID:C0FFEE00-0000-4000-8000-000000000001")
    attr = "" if smsid == "-" else ' SMSID="%s"' % smsid.replace("&", "&amp;").replace(
        '"', "&quot;").replace("<", "&lt;")
    req.notes["registration_status"] = status
    return '<ClientRegistrationReply%s Status="%s"/>' % (attr, status)


def body(req):
    query = urllib.parse.parse_qs(req.query or "")
    pid = (query.get("pid") or [""])[0]
    req.notes["pid"] = pid
    req.notes["smsid"] = (query.get("smsid") or [""])[0]
    for p, _version, data in _served(req):
        if p != pid:
            continue
        if pid == "P2" and "policy-body-500" in req.faults:
            return 500, {"Content-Type": "text/plain"}, "failed"
        if pid == "P2" and "policy-body-tampered" in req.faults:
            data = data.replace(b"E\x00d\x00i\x00t\x00o\x00r\x00", b"E\x00v\x00i\x00l\x00!\x00!\x00")
        return 200, {"Content-Type": "text/xml"}, data
    return 404, {"Content-Type": "text/plain"}, "no such policy"


def register(mp):
    bodies = getattr(mp, "sync_bodies", None)
    if bodies is None:
        bodies = mp.sync_bodies = {}
    bodies["MP_ClientRegistration"] = _registration
    bodies["MP_PolicyManager"] = _assignments
    mp.add_route("GET", "/SMS_MP/.sms_pol", body)
    mp.add_route("GET", "/WEXCM_MP_Proxy/get_policy.aspx", body)
