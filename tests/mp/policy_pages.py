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
  none       no assignment
(without "policy_set", message_pages.py's default reply stands)
With the "file_collection" setting ("skip", or "noskip" for a trigger
without SkipScan) every policy set also has P3 (WMI-MOF, file collection,
below).
Each PolicyLocation reads "http://<mp>/SMS_MP/.sms_pol?pid=<id>&ver=<v>"
and carries PolicyHash (MD5, upper-case hex) and PolicyHashEx
("SHA256:<hex>") of the body as served. The setting "reset" = N answers the
first N policy requests with <Registration TaskType="Reset"/>.

Routes: GET /SMS_MP/.sms_pol (direct), GET /WEXCM_MP_Proxy/get_policy.aspx
(proxy); the query names pid and ver; the client appends smsid.

File collection policy (P3, file_collection_policy below): InventoryAction
{...0002} (the site's software inventory action, which enables file
collection), a CCM_Scheduler_ScheduledMessage {...0010} with a
FileCollectionMessage trigger (CollectionType "Delta", SkipScan
"skpswi.dat" unless file_collection=noskip; the schedule of the "fc_schedule"
setting, default "SimpleInterval;Minutes=1") and two rules under the folder
of the "fc_root" setting (default /srv/filecoll):
  FC1  *.conf below <fc_root>/etc, 64 KiB each, 1024 KiB in all
  FC2  *.big in <fc_root>/big (not below), 1 KiB in all: a larger file
       makes the client give the rule up (a warning status message)

Faults:
  policy-bad-hash      P2's PolicyHash does not match its body
  policy-bad-hashex    P2's PolicyHashEx does not match its body
  policy-body-500      P2's body is answered with status 500
  policy-body-tampered P2's body differs from the one the hashes describe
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


def _distribution(adv, name):
    props = [("ADV_AdvertisementID", adv), ("PKG_PackageID", "TST00001"),
             ("PRG_ProgramID", "Install"), ("PKG_Name", name)]
    return '<instance class="CCM_SoftwareDistribution">%s</instance>' % "".join(
        '<property name="%s" type="8"><value>%s</value></property>' % p for p in props)


def _xml_policy(pid, version, instances):
    text = ('<?xml version="1.0" encoding="UTF-16"?>\n<Policy PolicyID="%s" PolicyVersion="%s" '
            'PolicySource="SMS:TST"><PolicyRule PolicyRuleID="%s-R1">'
            '<PolicyAction PolicyActionType="WMI-XML">%s</PolicyAction></PolicyRule></Policy>'
            % (pid, version, pid, "".join(instances)))
    return b"\xff\xfe" + text.encode("utf-16-le")


# --- File collection policy (P3) ------------------------------------------

FILE_COLLECTION_ID = "{00000000-0000-0000-0000-000000000010}"
SOFTWARE_INVENTORY_ID = "{00000000-0000-0000-0000-000000000002}"


def _mof_text(value):
    return value.replace("\\", "\\\\").replace('"', '\\"')


def _fc_rule(rule_id, name, root, subdirs, individual_kb, total_kb):
    return """instance of OrvaneKovo_FileCollectionFilteringRule
{
    RuleID = "%s";
    PolicyInstanceID = "%s";
    PolicyID = "P3";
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
    """The MOF text of P3: enablement, schedule with trigger, rules."""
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
    PolicyID = "P3";
};
instance of CCM_Scheduler_ScheduledMessage
{
    ScheduledMessageID = "%s";
    TargetEndpoint = "direct:InventoryAgent";
    Triggers = {"%s"};
    TriggerMessage = "%s";
    PolicyID = "P3";
    PolicySource = "SMS:TST";
};
""" % (SOFTWARE_INVENTORY_ID, FILE_COLLECTION_ID, _mof_text(schedule), _mof_text(trigger))
            + _fc_rule("FC1", "*.conf", root + "/etc", True, 64, 1024)
            + _fc_rule("FC2", "*.big", root + "/big", False, 0, 1))


def policies(settings):
    """[(pid, version, body bytes)] of the current policy set."""
    out = _policy_set(settings)
    fc = settings.get("file_collection")
    if fc:
        out.append(("P3", "1.00", _mof_policy("P3", "1.00", file_collection_policy(
            settings, fc != "noskip"))))
    return out


def _policy_set(settings):
    name = settings.get("policy_set", "base")
    if name == "none":
        return []
    if name.startswith("big:"):
        count = int(name[4:])
        return [("P1", "1.00", _mof_policy("P1", "1.00", SCHEDULE + "".join(
            _rule(n, "tool%d.exe" % n) for n in range(count))))]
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
    for pid, version, body in policies(req.settings):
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
    for p, _version, data in policies(req.settings):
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
