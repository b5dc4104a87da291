"""Message endpoints of the test MP: every SMS message the client posts.

Written from the message protocol alone (standard library and
python3-cryptography). For each message it takes the multipart body apart,
checks its framing byte for byte, reads the envelope, checks the byte ranges
against the payload, decrypts an encrypted payload with the MP's decryption
key, verifies PublicKey, ClientIDSignature and PayloadSignature (or the
authenticate hook's Signature against a client key it has seen or been
given), and records what it found in the request's notes. Synchronous
endpoints (registration, policy, locateDP) get a reply signed with the MP's
verification certificate, inline or staged.

Routes: CCM_POST /ccm_system/request (direct), POST /WEXCM_MP_Proxy/mp_proxy.aspx
(proxy), GET /staged/<id> (staged replies).

Notes of a message request (all text, numbers or booleans):
  framing        "ok" or what was wrong with the multipart layout
  boundary       the boundary parameter of the request's Content-Type
  envelope       the envelope as text (BOM and final NUL removed)
  envelope_nul   the envelope part ended with a UTF-16 NUL
  endpoint       TargetEndpoint; reply_mode, source_id, cleanup, file_type
  ranges         "ok" or why the byte ranges do not describe the payload
  encrypted      an encrypt hook was present; decrypted: "ok" or the error
  payload_size, payload_sha256
                 the plain payload's size and SHA-256 (decrypted when it was
                 encrypted), always
  payload_hex    the plain payload as hex, only up to HEX_LOG_CAP bytes
                 (payload_hex_omitted true above it)
  hook           "clientauth", "authenticate" or ""
  envelope_check "ok", or every way the message's HTTP headers, envelope
                 fields and hooks differ from what the site requires of its
                 endpoint ("; "-separated): see ENDPOINT_RULES
  public_key, payload_signature, clientid_signature, signature:
                 "ok", "bad" or "" (absent)
  reply          what the MP answered: "inline", "staged", "single", "empty"

Status messages (endpoint StatusReceiver), the Body range decoded (UTF-16LE,
no BOM, a final NUL unit) and read as <Status><Type/><Properties/></Status>:
  status         "ok" or why the status body could not be read
  status_class   the Type text (the status class)
  status_properties  the property names, comma-separated, in order
  status.<Name>  each property's text

File collection uploads (endpoint MP_SinvCollFileEndpoint): the Body range
is the report (UTF-16LE, no BOM, a final NUL unit), attachment "i" the
file of the report's CollectedFile ID="i":
  upload         "ok" or what does not fit (report unreadable, a size or
                 name that differs from the attachment, counts)
  report_type    ReportDetails/ReportType; report_content ReportContent
  report_header_fields  every field of the ReportHeader, as report_pages.py
                 gives an inventory report's
  files          the number of CollectedFile elements
  file.<i>.name  Path + "/" + Name of CollectedFile ID="i"
  file.<i>.size  its attachment's size; file.<i>.sha256 its SHA-256
  file.<i>.date  its LastWriteDate
  file.<i>.fields  every attribute of CollectedFile ID="i" and every child
                 element, "Name=value" in document order ("@" before an
                 attribute's name), "|"-separated

Settings:
  staged         1: synchronous replies are staged (a signed envelope alone)
  reply_body     the body text of synchronous replies (default per endpoint,
                 or what a page module set in mp.sync_bodies[endpoint](req))
  client_key     hex CryptoAPI blob of the client's key, for the
                 authenticate hook (else the last PublicKey seen is used)
  staged_host    the host:port the staged URL and SourceHost name
                 (default 127.0.0.1:<the port of the request>)
  hostile_envelope  an endpoint whose inline reply envelope's Msg start tag
                 has 50,000 attributes (539 KB; note envelope_bytes)

Faults:
  reply-bad-signature    the reply signed with a certificate the site never had
  reply-unsigned         no Authenticate hook
  reply-compress         a compress hook in the reply envelope
  reply-tampered         the body changed after signing
  staged-bad-signature   the staged body differs from what the envelope signs
  staged-other-host      the staged URL names another host
  source-other-host      the envelope's SourceHost names another host
  staged-error-page      the staged page is an HTML error page
  staged-oversized       the staged page announces 64 GiB
  cleanup-500            the clean-up message is answered with status 500
  message-500            every message is answered with status 500
  message-error-page     every asynchronous message is answered 200 with an HTML
                         error page (the site refused it)
  upload-500             file collection uploads are answered with status 500
  upload-error-body      file collection uploads are answered with status 200
                         and an HTML error page
  upload-hold            a file collection upload is answered only once the
                         setting "upload_release" is set (at most 60 s later)
"""

import hashlib
import re
import threading
import time
import uuid
import xml.etree.ElementTree as ET

from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import mpcrypto
import report_pages

DIRECT_PATH = "/ccm_system/request"
PROXY_PATH = "/WEXCM_MP_Proxy/mp_proxy.aspx"
STAGED_PREFIX = "/staged/"
BOUNDARY_PREFIX = "ZzYyXxV0987654321vDdCcBbAa_endpoint_"
SYNC_ENDPOINTS = ("MP_ClientRegistration", "MP_PolicyManager", "MP_LocationManager")
HOOK2_ENDPOINTS = ("MP_HinvEndpoint", "MP_SinvEndpoint", "MP_DdrEndpoint",
                   "MP_SinvCollFileEndpoint")
ATTACHMENT_GUIDS = {"MP_HinvEndpoint": "{00000000-0000-0000-0000-000000000001}",
                    "MP_SinvEndpoint": "{00000000-0000-0000-0000-000000000002}",
                    "MP_DdrEndpoint": "{00000000-0000-0000-0000-000000000003}"}
DEFAULT_BODIES = {
    "MP_ClientRegistration": '<ClientRegistrationReply SMSID="GUID:11111111-2222-3333-4444-'
                             '555555555555" Status="1"/>',
    "MP_PolicyManager": "<ReplyAssignments><PolicyAssignment PolicyID=\"p1\"/></ReplyAssignments>",
    "MP_LocationManager": "<ContentLocationReply><Sites><Site><LocationRecords>"
                          "<LocationRecord><URL Name=\"http://dp.example/pkg\"/></LocationRecord>"
                          "</LocationRecords></Site></Sites></ContentLocationReply>",
}
HEX_LOG_CAP = 64 * 1024  # bytes logged as hex; larger ones get size and SHA-256 only
ERROR_PAGE = "<HTML><HEAD><TITLE>ERROR</TITLE></HEAD><BODY>Staging failed.</BODY></HTML>"

_lock = threading.Lock()
_staged = {}  # id -> (body bytes, content type, fault set when staged)
_seen_keys = []  # public keys (cryptography objects) taken from Hook2 messages


# --- DER reading, just enough for PKCS#7 envelopedData ----------------------

def _der(data, pos):
    """(tag, content start, content end) of the element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length


def _children(data, start, end):
    out = []
    while start < end:
        tag, cs, ce = _der(data, start)
        out.append((tag, cs, ce, start))
        start = ce
    return out


def _octets(data, tag, cs, ce):
    """An OCTET STRING's bytes, primitive or constructed."""
    if tag & 0x20:
        return b"".join(_octets(data, t, s, e) for t, s, e, _ in _children(data, cs, ce))
    return data[cs:ce]


def decrypt_enveloped(der, cert, key):
    """The plain bytes of DER PKCS#7 envelopedData for the recipient cert."""
    _, cs, ce = _der(der, 0)  # ContentInfo
    items = _children(der, cs, ce)
    oid = der[items[0][1]:items[0][2]]
    if oid != bytes.fromhex("2a864886f70d010703"):
        raise ValueError("not envelopedData")
    _, es, ee = _der(der, items[1][1])  # [0] EXPLICIT -> EnvelopedData
    env = _children(der, es, ee)
    recipients = _children(der, env[1][1], env[1][2])
    serial = cert.serial_number
    encrypted_key = None
    for _, rs, re_, _ in recipients:
        fields = _children(der, rs, re_)
        ias = _children(der, fields[1][1], fields[1][2])
        rserial = int.from_bytes(der[ias[1][1]:ias[1][2]], "big")
        if rserial == serial:
            encrypted_key = der[fields[3][1]:fields[3][2]]
    if encrypted_key is None:
        raise ValueError("no recipient entry for the MP's decryption certificate")
    eci = _children(der, env[2][1], env[2][2])
    alg = _children(der, eci[1][1], eci[1][2])
    if der[alg[0][1]:alg[0][2]] != bytes.fromhex("2a864886f70d0307"):
        raise ValueError("content cipher is not DES-EDE3-CBC")
    iv = der[alg[1][1]:alg[1][2]]
    tag, s, e, _ = eci[2]
    ciphertext = _octets(der, tag, s, e)
    content_key = key.decrypt(encrypted_key, padding.PKCS1v15())
    decryptor = Cipher(algorithms.TripleDES(content_key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(ciphertext) + decryptor.finalize()
    pad = padded[-1]
    if pad < 1 or pad > 8 or padded[-pad:] != bytes([pad]) * pad:
        raise ValueError("bad padding")
    return padded[:-pad]


def recipient_count(der):
    _, cs, ce = _der(der, 0)
    items = _children(der, cs, ce)
    _, es, ee = _der(der, items[1][1])
    env = _children(der, es, ee)
    return len(_children(der, env[1][1], env[1][2]))


# --- Taking a message apart --------------------------------------------------

def _split(body, boundary):
    """(envelope bytes, payload as a view of body, framing note): a report's
    payload is tens of megabytes, so it is not copied."""
    head = b"--" + boundary + b"\r\ncontent-type: text/plain; charset=UTF-16\r\n\r\n"
    middle = b"\r\n--" + boundary + b"\r\ncontent-type: application/octet-stream\r\n\r\n"
    tail = b"\r\n--" + boundary + b"--"
    if not body.startswith(head):
        return None, None, "the body does not begin with the envelope part header"
    if not body.endswith(tail) or len(body) < len(head) + len(tail):
        return None, None, "the body does not end with the closing delimiter alone"
    end = len(body) - len(tail)
    at = body.find(middle, len(head), end)
    if at < 0:
        return None, None, "no payload part"
    return body[len(head):at], memoryview(body)[at + len(middle):end], "ok"


def _find(root, path):
    """The first element of a path of names under root, compared ignoring case."""
    node = root
    for name in path:
        node = next((c for c in node if c.tag.lower() == name.lower()), None)
        if node is None:
            return None
    return node


def _properties(hook):
    return {p.get("Name"): (p.text or "") for p in hook if p.tag == "Property"}


def _check_ranges(root, endpoint, payload_len):
    body = root.find("Body")
    if body is None:
        return "no Body element"
    pieces = [(int(body.get("Offset")), int(body.get("Length")))]
    names = []
    for a in root.findall("Attachment"):
        pieces.append((int(a.get("Offset")), int(a.get("Length"))))
        names.append(a.get("Name"))
    pos = 0
    for offset, length in pieces:
        if offset != pos:
            return "a range starts at %d, expected %d" % (offset, pos)
        pos += length
    if pos != payload_len:
        return "the ranges cover %d bytes, the payload has %d" % (pos, payload_len)
    if endpoint in ATTACHMENT_GUIDS and names != [ATTACHMENT_GUIDS[endpoint]]:
        return "attachment names %r" % names
    if endpoint == "MP_SinvCollFileEndpoint" and names != [str(i) for i in range(len(names))]:
        return "file collection attachment names %r" % names
    return "ok"


def _verify_client(req, root, endpoint, file_type, plain, source_id):
    hooks = root.find("Hooks")
    notes = req.notes
    notes.update(hook="", public_key="", payload_signature="", clientid_signature="",
                 signature="")
    if hooks is None:
        return
    for hook in hooks:
        name = (hook.get("Name") or "").lower()
        props = _properties(hook)
        if hook.tag == "Hook2" and name == "clientauth":
            notes["hook"] = "clientauth"
            if endpoint not in HOOK2_ENDPOINTS and not (
                    endpoint == "MP_RelayEndpoint" and file_type == "SMX"):
                notes["hook"] = "clientauth on " + endpoint
            order = [p.get("Name") for p in hook]
            notes["hook_properties"] = ",".join(order)
            try:
                key = mpcrypto.key_from_blob(mpcrypto.dehexify(props.get("PublicKey", "")))
                blob = mpcrypto.dehexify(props.get("PublicKey", ""))
                notes["public_key"] = "ok" if blob[4:8] == b"\x00\x24\x00\x00" else "bad alg id"
                with _lock:
                    _seen_keys.append(key)
            except ValueError as e:
                notes["public_key"] = "bad: %s" % e
                return
            cid = source_id.encode("utf-16-le") + b"\x00\x00"
            notes["payload_signature"] = (
                "ok" if mpcrypto.verify_reversed(key, plain, props.get("PayloadSignature", ""))
                else "bad")
            notes["clientid_signature"] = (
                "ok" if mpcrypto.verify_reversed(key, cid, props.get("ClientIDSignature", ""))
                else "bad")
        elif hook.tag == "Hook" and name == "authenticate":
            notes["hook"] = "authenticate"
            keys = []
            if req.settings.get("client_key"):
                keys.append(mpcrypto.key_from_blob(mpcrypto.dehexify(req.settings["client_key"])))
            with _lock:
                keys.extend(reversed(_seen_keys))
            good = any(mpcrypto.verify_reversed(k, plain, props.get("Signature", ""))
                       for k in keys)
            notes["signature"] = "ok" if good else ("bad" if keys else "no client key known")
            notes["auth_sender"] = props.get("AuthSenderMachine", "")
        elif hook.tag == "Hook" and name == "encrypt":
            pass
        else:
            notes["unknown_hook"] = hook.tag + ":" + (hook.get("Name") or "")


# What the site requires of a message by its endpoint: TargetEndpoint (and
# the FileType for the relay) -> the endpoint's name in the boundary, then
# TargetAddress, ReplyTo, ReplyMode, Timeout and FileType (None: the element
# is absent; "{host}" stands for the SourceHost), and the signature hook the
# endpoint takes ("clientauth", "clientauth-sender" (Hook2 that begins with
# AuthSenderMachine), "authenticate", or None: never signed) and whether it
# must be signed. Encryption is allowed where signing is by policy.
ENDPOINT_RULES = {
    ("MP_DdrEndpoint", ""): ("ddr", "mp:MP_DdrEndpoint", "mp:MP_DdrEndpoint", "Async",
                             "4838400", None, "clientauth", False),
    ("MP_HinvEndpoint", ""): ("hinv", None, "mp:MP_HinvEndpoint", "Async", "4838400", None,
                              "clientauth", False),
    ("MP_SinvEndpoint", ""): ("sinv", None, "mp:MP_SinvEndpoint", "Async", "4838400", None,
                              "clientauth", False),
    ("MP_RelayEndpoint", "SWM"): ("swmtr", None, "mp:MP_RelayEndpoint", "Async", "4838400",
                                  "SWM", "authenticate", False),
    ("MP_PolicyManager", ""): ("policy", "mp:[http]MP_PolicyManager",
                               "direct:{host}:PolicyAgent_ReplyAssignments", "Sync", "3900",
                               None, None, False),
    ("StatusReceiver", ""): ("status", "mp:StatusReceiver", None, "Async", "45184000", None,
                             None, False),
    ("MP_LocationManager", ""): ("locateDP", "mp:[http]MP_LocationManager",
                                 "direct:{host}:LS_ReplyLocations", "Sync", "600", None, None,
                                 False),
    ("MP_SinvCollFileEndpoint", "FILECOLL"): ("fileColl", "mp:MP_SinvCollFileEndpoint",
                                              "mp:MP_SinvCollFileEndpoint", "Async", "604800",
                                              "FILECOLL", "clientauth", False),
    ("MP_ClientRegistration", ""): ("registration", "mp:MP_ClientRegistration", None, "Sync",
                                    "600", None, None, False),
    ("MP_RelayEndpoint", "SMX"): ("StateMessage", "mp:MP_RelayEndpoint", None, "Async",
                                  "604800", "SMX", "clientauth-sender", True),
}
HOOK_PROPERTIES = {"clientauth": ["PublicKey", "ClientIDSignature", "PayloadSignature"],
                   "clientauth-sender": ["AuthSenderMachine", "PublicKey", "ClientIDSignature",
                                         "PayloadSignature"],
                   "authenticate": ["Signature", "AuthSenderMachine"]}
_UUID = r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}"


def _check_envelope(req, root, endpoint, file_type):
    """Every way the message differs from what the site requires ("ok" if none)."""
    problems = []
    proxied = req.path == PROXY_PATH
    source_host = root.findtext("SourceHost") or ""

    def expect(what, got, wanted):
        if got != wanted:
            problems.append("%s %r, expected %r" % (what, got, wanted))

    expect("Msg SchemaVersion", root.get("SchemaVersion"), "1.1")
    expect("Msg ReplyCompression", root.get("ReplyCompression"), "none")
    if not re.fullmatch(_UUID, root.findtext("ID") or ""):
        problems.append("ID %r is no braced UUID" % root.findtext("ID"))
    if root.find("SourceID") is None:
        problems.append("no SourceID")
    if not source_host:
        problems.append("no SourceHost")
    if not root.findtext("TargetHost"):
        problems.append("no TargetHost")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", root.findtext("SentTime") or ""):
        problems.append("SentTime %r" % root.findtext("SentTime"))
    body = root.find("Body")
    if body is None or body.get("Type") != "ByteRange" or body.get("Offset") != "0":
        problems.append("Body is not a ByteRange from 0")
    payload = root.find("Payload")
    if payload is None or payload.get("Type") != "inline":
        problems.append("Payload is not inline")
    expect("verb", req.method, "POST" if proxied else "CCM_POST")
    expect("Content-Length", req.header("Content-Length", ""), str(len(req.body)))
    hooks = root.find("Hooks")
    hook_list = list(hooks) if hooks is not None else []
    if hooks is not None and not hook_list:
        problems.append("an empty Hooks element")
    if endpoint == "UploadProtocol":
        expect("boundary", req.header("Content-Type", ""),
               "multipart/mixed; boundary=" + BOUNDARY_PREFIX + "UploadProtocol")
        if not any(p.get("Name") == "Cleanup" for p in root.findall("Property")):
            problems.append("no Cleanup property")
        if hook_list:
            problems.append("hooks on the clean-up message")
        return "; ".join(problems) or "ok"
    rule = ENDPOINT_RULES.get((endpoint, file_type))
    if rule is None:
        problems.append("no endpoint %r with file type %r" % (endpoint, file_type))
        return "; ".join(problems)
    name, address, reply_to, mode, timeout, ftype, hook_form, must_sign = rule
    expect("boundary", req.header("Content-Type", ""),
           "multipart/mixed; boundary=" + BOUNDARY_PREFIX + name)
    expect("TargetAddress", root.findtext("TargetAddress"), address)
    expect("ReplyTo", root.findtext("ReplyTo"),
           reply_to.replace("{host}", source_host) if reply_to else None)
    expect("ReplyMode", root.findtext("ReplyMode"), mode)
    expect("Timeout", root.findtext("Timeout"), timeout)
    expect("Priority", root.findtext("Priority"), "3")
    types = [p.get("Value") for p in root.findall("Property") if p.get("Name") == "FileType"]
    expect("FileType", types, [ftype] if ftype else [])
    correlation = root.findtext("CorrelationID")
    if name in ("policy", "locateDP"):
        if not re.fullmatch(_UUID, correlation or "") or correlation == root.findtext("ID"):
            problems.append("CorrelationID %r is no UUID of its own" % correlation)
    elif correlation is not None:
        problems.append("a CorrelationID on %s" % name)
    signatures = [h for h in hook_list if not (h.tag == "Hook" and
                                               (h.get("Name") or "") == "encrypt")]
    encrypts = [h for h in hook_list if h not in signatures]
    if proxied:
        if hook_list:
            problems.append("hooks on a message through the proxy")
        return "; ".join(problems) or "ok"
    if len(signatures) > 1:
        problems.append("%d signature hooks" % len(signatures))
    if must_sign and not signatures:
        problems.append("%s is not signed" % name)
    if signatures:
        h = signatures[0]
        form = {("Hook2", "clientauth"): "clientauth", ("Hook", "authenticate"): "authenticate"}.get(
            (h.tag, h.get("Name")), "%s Name=%r" % (h.tag, h.get("Name")))
        order = [p.get("Name") for p in h if p.tag == "Property"]
        if form == "clientauth" and order[:1] == ["AuthSenderMachine"]:
            form = "clientauth-sender"
        if hook_form is None:
            problems.append("%s is signed (%s)" % (name, form))
        elif form != hook_form:
            problems.append("%s signed with %s, expected %s" % (name, form, hook_form))
        else:
            expect("%s properties" % form, order, HOOK_PROPERTIES[form])
            props = _properties(h)
            if "AuthSenderMachine" in props:
                expect("AuthSenderMachine", props["AuthSenderMachine"], source_host)
        if hook_list[0] is not h:
            problems.append("the signature hook is not the first")
    if encrypts:
        if len(encrypts) > 1 or hook_list[-1] is not encrypts[0]:
            problems.append("the encrypt hook is not once and last")
        if hook_form is None or must_sign:
            problems.append("%s is encrypted" % name)
    return "; ".join(problems) or "ok"


def digest_notes(notes, prefix, data):
    """Size and SHA-256 of data always; its hex only when it is small."""
    notes[prefix + "_size"] = len(data)
    notes[prefix + "_sha256"] = hashlib.sha256(data).hexdigest()
    if len(data) <= HEX_LOG_CAP:
        notes[prefix + "_hex"] = data.hex()
    else:
        notes[prefix + "_hex_omitted"] = True


def _body_range(root, plain):
    body = root.find("Body")
    offset, length = int(body.get("Offset")), int(body.get("Length"))
    return bytes(plain[offset:offset + length])


def _utf16_request(data):
    """The text of a "request" part: UTF-16LE, no BOM, one final NUL unit."""
    if len(data) % 2 or not data.endswith(b"\x00\x00"):
        raise ValueError("the part does not end with a UTF-16 NUL")
    if data.startswith(b"\xff\xfe"):
        raise ValueError("the part begins with a byte-order mark")
    return data[:-2].decode("utf-16-le")


# --- Status messages -----------------------------------------------------------

def _decode_status(notes, root, plain):
    try:
        text = _utf16_request(_body_range(root, plain))
        status = ET.fromstring(text)
    except (ValueError, TypeError, ET.ParseError) as e:
        notes["status"] = "unreadable: %s" % e
        return
    if status.tag != "Status":
        notes["status"] = "root element %r" % status.tag
        return
    notes["status_class"] = status.findtext("Type") or ""
    names = []
    props = status.find("Properties")
    for prop in (props if props is not None else []):
        if prop.tag != "Property":
            continue
        name = prop.get("Name") or ""
        names.append(name)
        notes["status." + name] = prop.text or ""
    notes["status_properties"] = ",".join(names)
    notes["status"] = "ok"


# --- File collection uploads ---------------------------------------------------

def _decode_upload(notes, root, plain):
    try:
        report = ET.fromstring(_utf16_request(_body_range(root, plain)))
    except (ValueError, TypeError, ET.ParseError) as e:
        notes["upload"] = "report unreadable: %s" % e
        return
    attachments = {a.get("Name"): (int(a.get("Offset")), int(a.get("Length")))
                   for a in root.findall("Attachment")}
    problems = []
    details = report.find("ReportHeader/ReportDetails")
    notes["report_type"] = details.findtext("ReportType") if details is not None else ""
    notes["report_content"] = details.findtext("ReportContent") if details is not None else ""
    header = report.find("ReportHeader")
    notes["report_header_fields"] = (report_pages._header_fields(header)
                                     if header is not None else "")
    files = report.findall("ReportBody/CollectedFile")
    notes["files"] = len(files)
    for f in files:
        i = f.get("ID")
        name = (f.findtext("Path") or "").rstrip("/") + "/" + (f.findtext("Name") or "")
        if i not in attachments:
            problems.append("no attachment for CollectedFile %s" % i)
            continue
        offset, length = attachments[i]
        data = plain[offset:offset + length]
        notes["file.%s.name" % i] = name
        notes["file.%s.size" % i] = len(data)
        notes["file.%s.sha256" % i] = hashlib.sha256(data).hexdigest()
        notes["file.%s.date" % i] = f.findtext("LastWriteDate") or ""
        notes["file.%s.fields" % i] = "|".join(
            ["@%s=%s" % (k, v) for k, v in f.attrib.items()]
            + ["%s=%s" % (c.tag, c.text or "") for c in f])
        if (f.findtext("Size") or "") != str(len(data)):
            problems.append("CollectedFile %s: Size %s, attachment %d bytes"
                            % (i, f.findtext("Size"), len(data)))
    total = report.find("ReportBody/CollectedFileSum")
    if total is None or total.get("Count") != str(len(files)):
        problems.append("CollectedFileSum does not count the files")
    if len(attachments) != len(files):
        problems.append("%d attachments for %d files" % (len(attachments), len(files)))
    notes["upload"] = "; ".join(problems) or "ok"


# --- Replies -----------------------------------------------------------------

def _utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def _reply_envelope(req, source_id, signature, staged_url=None, message_id=None):
    keys = req.mp.keys
    hooks = ""
    if "reply-compress" in req.faults:
        hooks += '<Hook Name="compress"/>'
    if signature is not None and "reply-unsigned" not in req.faults:
        hooks += ('<Hook Name="Authenticate"><Property Name="Signature">%s</Property>'
                  '<Property Name="AuthSenderMachine">%s</Property>'
                  '<Property Name="MPSiteCode">TST</Property></Hook>' % (signature, keys.mp_name))
    payload = ('<Payload Type="http">%s</Payload>' % staged_url if staged_url
               else '<Payload Type="inline"/>')
    host = req.settings.get("staged_host", "127.0.0.1:%d" % req.port)
    if "source-other-host" in req.faults:
        host = "127.0.0.2:%d" % req.port
    return ('<Msg SchemaVersion="1.1"><ID>{%s}</ID><SourceID>%s</SourceID>'
            '<SourceHost>%s</SourceHost>%s<Hooks>%s</Hooks></Msg>'
            % (message_id or str(uuid.uuid4()).upper(), keys.mp_name, host, payload, hooks))


def _multipart(parts):
    boundary = "aAbBcCdDv1234567890VxXyYzZ"
    out = b""
    for ctype, data in parts:
        out += b"--" + boundary.encode() + b"\r\ncontent-type: " + ctype.encode() + b"\r\n\r\n"
        out += data + b"\r\n"
    out += b"--" + boundary.encode() + b"--"
    return {"Content-Type": "multipart/mixed; boundary=" + boundary}, out


def _sign(req, data):
    keys = req.mp.keys
    cert, key = ((keys.other_signing_cert, keys.other_signing_key)
                 if "reply-bad-signature" in req.faults
                 else (keys.signing_cert, keys.signing_key))
    return mpcrypto.pkcs7_detached(cert, key, data)


def _sync_reply(req, endpoint, source_id, proxied):
    text = req.settings.get("reply_body")
    if text is None:
        # A page module may answer an endpoint (policy_pages.py: registration, assignments).
        provider = getattr(req.mp, "sync_bodies", {}).get(endpoint)
        text = provider(req) if provider else None
        if text is None:
            text = DEFAULT_BODIES[endpoint]
    body = _utf16(text)
    if endpoint == "MP_ClientRegistration" or proxied:
        req.notes["reply"] = "single"
        headers, data = _multipart([("text/plain; charset=UTF-16", body)])
        return 200, headers, data
    signature = _sign(req, body)
    if "reply-tampered" in req.faults:
        body = body[:-2] + b"!\x00"
    if req.settings.get("staged") == "1":
        staged_id = str(uuid.uuid4())
        served = body + b"!\x00" if "staged-bad-signature" in req.faults else body
        with _lock:
            _staged[staged_id] = (served, set(req.faults))
        host = req.settings.get("staged_host", "127.0.0.1:%d" % req.port)
        if "staged-other-host" in req.faults:
            host = "127.0.0.2:%d" % req.port
        url = "http://%s%s%s" % (host, STAGED_PREFIX, staged_id)
        envelope = _reply_envelope(req, source_id, signature, url, staged_id.upper())
        req.notes["reply"] = "staged"
        req.notes["staged_id"] = staged_id
        req.notes["staged_url"] = url
        headers, data = _multipart([("text/plain; charset=UTF-16", _utf16(envelope))])
        return 200, headers, data
    envelope = _reply_envelope(req, source_id, signature)
    if req.settings.get("hostile_envelope") == endpoint:
        attributes = "".join(' a%d=""' % i for i in range(50000))
        envelope = envelope.replace("<Msg ", "<Msg" + attributes + " ", 1)
        req.notes["envelope_bytes"] = len(envelope)
    req.notes["reply"] = "inline"
    headers, data = _multipart([("text/plain; charset=UTF-16", _utf16(envelope)),
                                ("text/plain; charset=UTF-16", body)])
    return 200, headers, data


# --- Handlers ----------------------------------------------------------------

def message(req):
    notes = req.notes
    ctype = req.header("Content-Type", "")
    boundary = ctype.partition("boundary=")[2]
    notes["boundary"] = boundary
    notes["verb_path"] = req.method + " " + req.path
    envelope_bytes, payload, framing = _split(req.body, boundary.encode())
    notes["framing"] = framing
    if framing != "ok":
        return 400, {"Content-Type": "text/plain"}, framing
    if not boundary.startswith(BOUNDARY_PREFIX):
        notes["framing"] = "boundary %r" % boundary
    notes["envelope_bom"] = envelope_bytes.startswith(b"\xff\xfe")
    notes["envelope_nul"] = envelope_bytes.endswith(b"\x00\x00") and len(envelope_bytes) % 2 == 0
    text = envelope_bytes.decode("utf-16-le")
    text = text.lstrip("\ufeff").rstrip("\x00")
    notes["envelope"] = text
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        notes["envelope_error"] = str(e)
        return 400, {"Content-Type": "text/plain"}, "bad envelope"
    endpoint = (root.findtext("TargetEndpoint") or "")
    file_type = ""
    cleanup = None
    for prop in root.findall("Property"):
        if prop.get("Name") == "FileType":
            file_type = prop.get("Value")
        if prop.get("Name") == "Cleanup":
            cleanup = prop.get("Value")
    source_id = root.findtext("SourceID") or ""
    notes.update(endpoint=endpoint, reply_mode=root.findtext("ReplyMode") or "",
                 source_id=source_id, file_type=file_type, target_host=root.findtext("TargetHost") or "")
    if cleanup is not None:
        notes["cleanup"] = cleanup
    hooks = root.find("Hooks")
    encrypted = hooks is not None and any(
        h.tag == "Hook" and (h.get("Name") or "").lower() == "encrypt" for h in hooks)
    notes["encrypted"] = encrypted
    plain = payload
    if encrypted:
        keys = req.mp.keys
        try:
            plain = decrypt_enveloped(bytes(payload), keys.encryption_cert, keys.encryption_key)
            notes["decrypted"] = "ok"
            notes["recipients"] = recipient_count(payload)
        except Exception as e:  # noqa: BLE001 - recorded for the test
            notes["decrypted"] = "failed: %s" % e
            plain = b""
    notes["ranges"] = _check_ranges(root, endpoint, len(plain))
    if endpoint == "StatusReceiver" and notes["ranges"] == "ok":
        _decode_status(notes, root, plain)
    if endpoint == "MP_SinvCollFileEndpoint" and notes["ranges"] == "ok":
        _decode_upload(notes, root, plain)
    if notes["ranges"] == "ok":
        # Page modules that read a payload (report_pages.py, distribution_pages.py); a
        # report is read after the reply (req.defer), as a site reads what it accepted.
        for decode in getattr(req.mp, "report_decoders", []):
            decode(req, root, plain, endpoint, file_type)
    if req.deferred:
        req.defer(lambda: digest_notes(notes, "payload", plain))
    else:
        digest_notes(notes, "payload", plain)
    _verify_client(req, root, endpoint, file_type, plain, source_id)
    notes["envelope_check"] = _check_envelope(req, root, endpoint, file_type)

    if "message-500" in req.faults:
        return 500, {"Content-Type": "text/plain"}, "failed"
    if endpoint == "MP_SinvCollFileEndpoint" and "upload-hold" in req.faults:
        until = time.monotonic() + 60
        while not req.mp.settings.get("upload_release") and time.monotonic() < until:
            time.sleep(0.05)
        notes["held"] = bool(req.mp.settings.get("upload_release"))
    if endpoint == "MP_SinvCollFileEndpoint" and "upload-500" in req.faults:
        return 500, {"Content-Type": "text/plain"}, "failed"
    if endpoint == "MP_SinvCollFileEndpoint" and "upload-error-body" in req.faults:
        notes["reply"] = "error page"
        return 200, {"Content-Type": "text/html"}, ERROR_PAGE
    if "message-error-page" in req.faults and endpoint not in SYNC_ENDPOINTS:
        return 200, {"Content-Type": "text/html"}, ERROR_PAGE
    if endpoint == "UploadProtocol":
        # The clean-up names the reply's Msg.ID, "{<id>}" of the staged URL.
        with _lock:
            gone = _staged.pop((cleanup or "").strip("{}").lower(), None)
        notes["cleaned"] = gone is not None
        if "cleanup-500" in req.faults:
            return 500, {"Content-Type": "text/plain"}, "failed"
        return (200,) + _multipart([("text/plain", b"cleaned"), ("text/plain", b"ok")])
    if endpoint in SYNC_ENDPOINTS:
        return _sync_reply(req, endpoint, source_id, req.path == PROXY_PATH)
    notes["reply"] = "empty"
    return 200, {"Content-Type": "text/plain"}, b""


def staged(req):
    staged_id = req.path[len(STAGED_PREFIX):]
    with _lock:
        entry = _staged.get(staged_id)
    if entry is None:
        return 404, {"Content-Type": "text/plain"}, "no such staged reply"
    body, faults = entry
    faults = faults | req.faults
    req.notes["staged_id"] = staged_id
    if "staged-error-page" in faults:
        return 200, {"Content-Type": "text/html"}, ERROR_PAGE
    if "staged-oversized" in faults:
        return 200, {"Content-Type": "text/plain; charset=UTF-16",
                     "Content-Length": str(64 << 30)}, body
    return 200, {"Content-Type": "text/plain; charset=UTF-16"}, body


def register(mp):
    mp.add_route("CCM_POST", DIRECT_PATH, message)
    mp.add_route("POST", PROXY_PATH, message)
    mp.add_route("GET", STAGED_PREFIX, staged)
