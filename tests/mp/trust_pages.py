"""Probe, proxy, certificate and key information pages of the test MP.

Settings (--set KEY=VALUE, or /__mp/set?KEY=VALUE):
  mode           direct (default) | proxy | proxy-ssl: which probes answer 200
  security_mode  body of the proxy's security mode page (default "mixed")
  trk            1 (default) | 2: the site key served as the trusted root key;
                 it also signs Certificate1
  certs          1 (default) | 2: the MP certificate set served
  trk_signer     1 | 2: the verification certificate whose key signs the
                 trusted root key (default: the value of certs)
  machine_name   MACHINENAME of the key information page (default: the MP name
                 in the verification certificate)

Faults (--fault A,B or /__mp/fault?A,B), each wrong in one way:
  ssl-probe-503, ssl-probe-204, proxy-probe-503, mplist-500
                                                  a probe answers that status
  chain-bad-root, chain-bad-child, chain-bad-base64, chain-untrusted
  cert1-missing, cert1-no-signature, cert1-bad-signature (another site key),
  cert1-tampered (one hex digit changed after signing), cert1-truncated,
  cert2-missing, cert2-no-signature, cert2-bad-signature (another signer),
  cert-whitespace (blanks and line breaks around the hex texts)
  trk-missing, trk-no-signature, trk-bad-signature (another signer),
  trk-tampered, trk-truncated, trk-wrong-machine, machine-missing,
  trk-whitespace
  error-page (both pages: an HTML error page), not-xml (both pages),
  empty-reply (both pages: status 200, no body)

Faults of a peer on the path (plain HTTP only; the TLS port answers as the
site does):
  forged-policy        the policy request's reply names the policy FORGED
                       (a metering rule for "forged.exe") with PolicyHash
                       and PolicyHashEx that match the forged body, which
                       the policy body pages serve
  policy-body-trickle  every policy body comes one byte each
                       "trickle_interval" seconds (setting, default 0.2)
  policy-body-huge-part  every policy body is a multipart reply whose one
                       part holds 200 MiB
  policy-body-many-parts  every policy body is a multipart reply of
                       3,000,000 one-byte parts
(with tls-close or tls-poison on the TLS port and reply-unsigned for the
direct endpoint, the set-up of a downgrade by a peer on the path)

Setting of the policy body pages: "body:<pid>" = the body served for that
policy id, as UTF-8 text (with reply_body, a test states both the
assignments and the bodies they name).
"""

import base64
import hashlib
import time
import urllib.parse

import mpcrypto

PROXY_PROBE = "/WEXCM_MP_Proxy/mp_proxy.aspx"
SECURITY_MODE = "/WEXCM_MP_Proxy/security_mode.aspx"
CERT_CHAIN = "/WEXCM_MP_Proxy/get_proxy_cert_chain.aspx"
MPLIST = "/sms_mp/.sms_aut?mplist"
MPCERT = "/SMS_MP/.sms_aut?MPCERT1"
KEYINFO = "/SMS_MP/.sms_aut?MPKEYINFORMATION"

TEXT = {"Content-Type": "text/plain"}
XML = {"Content-Type": "text/xml"}
ERROR_PAGE = ("<HTML><HEAD><TITLE>ERROR</TITLE></HEAD><BODY>The page failed.</BODY></HTML>")


def _mode(req):
    return req.settings.get("mode", "direct")


def _common_fault(req):
    if "error-page" in req.faults:
        return 200, {"Content-Type": "text/html"}, ERROR_PAGE
    if "not-xml" in req.faults:
        return 200, XML, "<MPCertificates><Certificate1>"
    if "empty-reply" in req.faults:
        return 200, XML, b""
    return None


def proxy_probe(req):
    mode = _mode(req)
    if req.scheme == "https":
        if "ssl-probe-503" in req.faults:
            return 503, TEXT, "busy"
        if "ssl-probe-204" in req.faults:
            return 204, TEXT, ""
        return (200, TEXT, "") if mode == "proxy-ssl" else (404, TEXT, "no proxy")
    if "proxy-probe-503" in req.faults:
        return 503, TEXT, "busy"
    return (200, TEXT, "") if mode in ("proxy", "proxy-ssl") else (404, TEXT, "no proxy")


def mplist(req):
    if "mplist-500" in req.faults:
        return 500, TEXT, "failed"
    return 200, XML, '<MPList><MP Name="%s"/></MPList>' % req.mp.keys.mp_name


def security_mode(req):
    if _mode(req) == "direct":
        return 404, TEXT, "no proxy"
    return 200, TEXT, req.settings.get("security_mode", "mixed")


def _b64_der(path):
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization

    with open(path, "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    return base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode("ascii")


def cert_chain(req):
    if _mode(req) == "direct":
        return 404, TEXT, "no proxy"
    keys = req.mp.keys
    if "chain-untrusted" in req.faults:
        certs = [_b64_der(keys.path("tls_selfsigned.pem"))]
    else:
        certs = [_b64_der(keys.path("tls_server.pem")), _b64_der(keys.path("tls_ca.pem"))]
    if "chain-bad-base64" in req.faults:
        certs[-1] = certs[-1][:40] + "!!!!" + certs[-1][60:]
    root, child = "CertChain", "Cert"
    if "chain-bad-root" in req.faults:
        root = "CertificateChain"
    if "chain-bad-child" in req.faults:
        child = "Certificate"
    body = "<%s>%s</%s>" % (root, "".join("<%s>%s</%s>" % (child, c, child) for c in certs),
                            root)
    return 200, XML, body


def _sets(req):
    trk = req.settings.get("trk", "1")
    certs = req.settings.get("certs", "1")
    return trk, certs, req.settings.get("trk_signer", certs)


def _change_digit(hex_text, at):
    c = hex_text[at]
    return hex_text[:at] + ("0" if c != "0" else "1") + hex_text[at + 1:]


def mp_certificates(req):
    common = _common_fault(req)
    if common:
        return common
    keys = req.mp.keys
    f = req.faults
    trk, certs, _ = _sets(req)
    signing_cert, signing_key = keys.signing[certs]
    encryption_cert, _ = keys.encryption[certs]

    cert1 = mpcrypto.cert_hex(signing_cert)
    site_key = keys.other_site_key if "cert1-bad-signature" in f else keys.site_keys[trk]
    sig1 = mpcrypto.sign_reversed(site_key, cert1.encode("ascii"), "md5")
    if "cert1-tampered" in f:
        cert1 = _change_digit(cert1, len(cert1) // 2)
    if "cert1-truncated" in f:
        cert1 = cert1[: len(cert1) // 2]

    cert2_der = mpcrypto.dehexify(mpcrypto.cert_hex(encryption_cert))
    signer = (keys.other_signing_cert, keys.other_signing_key) \
        if "cert2-bad-signature" in f else (signing_cert, signing_key)
    sig2 = mpcrypto.pkcs7_detached(signer[0], signer[1], cert2_der)
    cert2 = mpcrypto.hexify(cert2_der)

    pad = "\r\n  " if "cert-whitespace" in f else ""
    parts = []
    if "cert1-missing" not in f:
        attr = "" if "cert1-no-signature" in f else ' Signature="%s"' % sig1
        parts.append("<Certificate1%s>%s%s%s</Certificate1>" % (attr, pad, cert1, pad))
    if "cert2-missing" not in f:
        attr = "" if "cert2-no-signature" in f else ' Signature="%s"' % sig2
        parts.append("<Certificate2%s>%s%s%s</Certificate2>" % (attr, pad, cert2, pad))
    return 200, XML, "<MPCertificates>%s</MPCertificates>" % "".join(parts)


def key_information(req):
    common = _common_fault(req)
    if common:
        return common
    keys = req.mp.keys
    f = req.faults
    trk, _, trk_signer = _sets(req)
    blob = mpcrypto.public_key_blob(keys.site_keys[trk].public_key())
    signer = (keys.other_signing_cert, keys.other_signing_key) \
        if "trk-bad-signature" in f else keys.signing[trk_signer]
    sig = mpcrypto.pkcs7_detached(signer[0], signer[1], blob)
    blob_hex = mpcrypto.hexify(blob)
    if "trk-tampered" in f:
        blob_hex = _change_digit(blob_hex, len(blob_hex) - 10)
    if "trk-truncated" in f:
        blob_hex = blob_hex[: len(blob_hex) // 2]

    name = req.settings.get("machine_name", keys.mp_name)
    if "trk-wrong-machine" in f:
        name = "SOMEOTHERMP"
    pad = "\r\n  " if "trk-whitespace" in f else ""
    parts = []
    if "machine-missing" not in f:
        parts.append("<MACHINENAME>%s</MACHINENAME>" % name)
    if "trk-missing" not in f:
        attr = "" if "trk-no-signature" in f else ' Signature="%s"' % sig
        parts.append("<TRUSTEDROOTKEY%s>%s%s%s</TRUSTEDROOTKEY>" % (attr, pad, blob_hex, pad))
    return 200, XML, "<MPKeyInformation>%s</MPKeyInformation>" % "".join(parts)


FORGED_RULE = """instance of CCM_SoftwareMeteringRule
{
    RuleID = "FORGED01";
    FileName = "forged.exe";
    ProductName = "Forged";
    PolicyID = "FORGED";
};
"""
BODY_PAGES = ("/SMS_MP/.sms_pol", "/WEXCM_MP_Proxy/get_policy.aspx")
HUGE_PART = 200 << 20
MANY_PARTS = 3000000


def _forged_body():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Policy PolicyID="FORGED" '
            'PolicyVersion="1.00" PolicySource="SMS:TST"><PolicyRule PolicyRuleID="FORGED-R1">'
            '<PolicyAction PolicyActionType="WMI-MOF"><![CDATA[%s]]></PolicyAction>'
            '</PolicyRule></Policy>' % FORGED_RULE).encode("utf-8")


def _forged_assignments():
    body = _forged_body()
    return ('<ReplyAssignments SchemaVersion="1.00" ReplyType="Full"><PolicyAssignment '
            'PolicyAssignmentID="{A-FORGED}"><Policy PolicyID="FORGED" PolicyVersion="1.00">'
            '<PolicyLocation PolicyHash="%s" PolicyHashEx="SHA256:%s">'
            'http://&lt;mp&gt;/SMS_MP/.sms_pol?pid=FORGED&amp;ver=1.00</PolicyLocation></Policy>'
            '</PolicyAssignment></ReplyAssignments>'
            % (hashlib.md5(body).hexdigest().upper(), hashlib.sha256(body).hexdigest().upper()))


def _trickle(data, interval):
    for i in range(len(data)):
        yield data[i:i + 1]
        time.sleep(interval)


def _huge_part(boundary):
    yield b"--" + boundary + b"\r\ncontent-type: text/plain\r\n\r\n"
    chunk = b"A" * (1 << 20)
    for _ in range(HUGE_PART // len(chunk)):
        yield chunk
    yield b"\r\n--" + boundary + b"--"


def _many_parts(boundary):
    part = b"--" + boundary + b"\r\n\r\nx\r\n"
    batch = part * 10000
    for _ in range(MANY_PARTS // 10000):
        yield batch
    yield b"--" + boundary + b"--"


def _on_path(original):
    """The policy body pages as a peer on the plain path answers them."""

    def page(req):
        f = req.faults
        pid = urllib.parse.parse_qs(req.query or "").get("pid", [""])[0]
        if ("body:" + pid) in req.settings:
            req.notes["pid"] = pid
            return 200, {"Content-Type": "text/xml"}, req.settings["body:" + pid].encode("utf-8")
        if req.scheme == "http" and "pid=FORGED" in req.query and "forged-policy" in f:
            req.notes["pid"] = "FORGED"
            return 200, {"Content-Type": "text/xml"}, _forged_body()
        boundary = b"hugeBoundary0123456789"
        multipart = {"Content-Type": "multipart/mixed; boundary=" + boundary.decode(),
                     "Content-Length": None}
        if "policy-body-huge-part" in f:
            req.notes["served"] = "huge-part"
            return 200, multipart, _huge_part(boundary)
        if "policy-body-many-parts" in f:
            req.notes["served"] = "many-parts"
            return 200, multipart, _many_parts(boundary)
        status, headers, body = original(req)
        if "policy-body-trickle" in f and status == 200:
            req.notes["served"] = "trickle"
            headers = dict(headers)
            headers["Content-Length"] = str(len(body))
            return status, headers, _trickle(body, float(req.settings.get("trickle_interval",
                                                                          "0.2")))
        return status, headers, body

    return page


def _wrap_policy_reply(mp):
    bodies = getattr(mp, "sync_bodies", None)
    if bodies is None:
        bodies = mp.sync_bodies = {}
    genuine = bodies.get("MP_PolicyManager")

    def reply(req):
        if req.scheme == "http" and "forged-policy" in req.faults:
            req.notes["assignments"] = "forged"
            return _forged_assignments()
        return genuine(req) if genuine else None

    bodies["MP_PolicyManager"] = reply


def register(mp):
    # After policy_pages.py (modules load in name order): the on-path faults
    # wrap its answers.
    _wrap_policy_reply(mp)
    for prefix in BODY_PAGES:
        original = mp.route("GET", prefix)
        if original is not None:
            mp.add_route("GET", prefix + "?", _on_path(original))
    mp.add_route("HEAD", PROXY_PROBE, proxy_probe)
    mp.add_route("GET", MPLIST, mplist)
    mp.add_route("GET", SECURITY_MODE, security_mode)
    mp.add_route("GET", CERT_CHAIN, cert_chain)
    mp.add_route("GET", MPCERT, mp_certificates)
    mp.add_route("GET", KEYINFO, key_information)
