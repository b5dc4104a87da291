"""Report decoding of the test MP: hardware inventory, discovery and software
metering usage reports, read from the plain payload of their message.

Written from the report formats alone. A report message has two parts: the
Body range holds the "request" part (UTF-16LE, no BOM, a final NUL unit),
the attachment the "attach" part: UTF-16LE text that starts with U+FEFF and
the declaration "<?xml version='1.0' encoding='UTF-16'?>" (bytes FF FE, then
the declaration in UTF-16LE), followed directly by the Report element.

Notes of an inventory report (MP_HinvEndpoint, MP_DdrEndpoint, and
MP_SinvEndpoint, whose instances are FileSystemFile nodes: found files with
Name and Path, installed programs with an empty Path):
  report          "ok" or why the report could not be read
  report_header   "ok" when the request part is the attach's ReportHeader
  report_action_id, report_description, report_action_type,
  report_client_id, report_netbios
                  from the header
  report_classes  "Class=count" per class of the body, ";"-separated, in
                  name order
  report_instances
                  one line per Instance element, in body order:
                  "Class|Name=value|Name=value..." (the properties in report
                  order, "|" and line feeds in values written as \\| and \\n)
  report_size, report_sha256
                  of the attach part
  report_last_update
                  the header's InventoryAction/InventoryActionLastUpdateTime
                  text, "<absent>" when the header has no such element
  report_header_fields
                  every field of the attach's ReportHeader, one line each in
                  document order: "Path/Of/Element=text" for an element
                  without children, "Path/Of/Element@Attribute=value" for
                  each attribute (paths below ReportHeader; line feeds in
                  values written as \\n)

Notes of a metering report (MP_RelayEndpoint with FileType SWM):
  swm             "ok" or why it could not be read
  swm_header      "ok" when the request part is a Report holding only a
                  ReportHeader, with the content "Software\\x0020Metering\\x0020Data"
  swm_header_fields
                  the attach's ReportHeader as report_header_fields gives it
  swm_products    "Company/Product/Version" per ProductInfo, ";"-separated
  swm_runs        "FileName|MeteredDataID|UserName|Status" per
                  HistoricalMeterData, ";"-separated, in report order
  swm_times       "MeteredDataID|start|end" per HistoricalMeterData, in
                  report order: StartTime and EndTime read as DMTF datetimes
                  (25 characters, the UTC offset in minutes) and given as
                  seconds since the epoch with six decimals, or "bad:<text>"
  swm_records     one line per HistoricalMeterData, in report order: every
                  attribute of its ProductInfo, its SoftwareFileInfo and its
                  own, each "Name=value" in document order, "|"-separated
                  (ProductInfo's first, then the file's, then the run's; "|"
                  and line feeds in values written as \\| and \\n)
  swm_elements    "ok", or the first element of the body that is not
                  ProductInfo > SoftwareFileInfo > HistoricalMeterData
"""

import hashlib
import xml.etree.ElementTree as ET

DECLARATION = "<?xml version='1.0' encoding='UTF-16'?>"
ATTACH_PREFIX = b"\xff\xfe" + DECLARATION.encode("utf-16-le")
METERING_CONTENT = "Software\\x0020Metering\\x0020Data"


def _ranges(root, plain):
    """The request part and the attachments as views of plain (a report is
    tens of megabytes: nothing is copied)."""
    view = memoryview(plain)
    body = root.find("Body")
    request = view[int(body.get("Offset")):int(body.get("Offset")) + int(body.get("Length"))]
    attachments = [view[int(a.get("Offset")):int(a.get("Offset")) + int(a.get("Length"))]
                   for a in root.findall("Attachment")]
    return request, attachments


def _request_text(data):
    data = bytes(data)
    if len(data) % 2 or not data.endswith(b"\x00\x00"):
        raise ValueError("the request part does not end with a UTF-16 NUL")
    if data.startswith(b"\xff\xfe"):
        raise ValueError("the request part begins with a byte-order mark")
    return data[:-2].decode("utf-16-le")


def _check_attach(data):
    if data[:len(ATTACH_PREFIX)] != ATTACH_PREFIX:
        raise ValueError("the attach part does not start with FF FE and the declaration %r: %r"
                         % (DECLARATION, bytes(data[:len(ATTACH_PREFIX)])))
    if len(data) % 2:
        raise ValueError("the attach part has an odd length")


def _parse_attach(data):
    """The attach part's document, parsed from its UTF-16 bytes as they are
    (the parser reads the byte-order mark and the declaration), in pieces."""
    _check_attach(data)
    parser = ET.XMLParser()
    step = 1 << 20  # even: no unit is cut
    for at in range(0, len(data), step):
        parser.feed(data[at:at + step])
    return parser.close()


def _esc(text):
    if not text:
        return ""
    if "\\" not in text and "|" not in text and "\n" not in text:
        return text
    return text.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n")


def _same(a, b):
    return ET.tostring(a) == ET.tostring(b)


def _header_fields(header):
    lines = []

    def walk(element, path):
        for name, value in element.attrib.items():
            lines.append("%s@%s=%s" % (path, name, (value or "").replace("\n", "\\n")))
        if len(element) == 0:
            lines.append("%s=%s" % (path, (element.text or "").replace("\n", "\\n")))
        for child in element:
            walk(child, path + "/" + child.tag)

    for child in header:
        walk(child, child.tag)
    return "\n".join(lines)


def decode_inventory(notes, root, plain):
    try:
        request_bytes, attachments = _ranges(root, plain)
        if len(attachments) != 1:
            raise ValueError("%d attachments" % len(attachments))
        notes["report_size"] = len(attachments[0])
        notes["report_sha256"] = hashlib.sha256(attachments[0]).hexdigest()
        header_in_request = ET.fromstring(_request_text(request_bytes))
        report = _parse_attach(attachments[0])
    except (ValueError, TypeError, ET.ParseError) as e:
        notes["report"] = "unreadable: %s" % e
        return
    if report.tag != "Report" or [c.tag for c in report] != ["ReportHeader", "ReportBody"]:
        notes["report"] = "not a Report of ReportHeader and ReportBody"
        return
    header, body = report[0], report[1]
    notes["report_header"] = "ok" if _same(header, header_in_request) else "differs"
    notes["report_header_fields"] = _header_fields(header)
    notes["report_action_id"] = header.findtext("InventoryAction/InventoryActionID") or ""
    notes["report_description"] = header.findtext("InventoryAction/Description") or ""
    action = header.find("InventoryAction")
    notes["report_action_type"] = action.get("ActionType", "") if action is not None else ""
    notes["report_client_id"] = header.findtext("Identification/Machine/ClientID") or ""
    notes["report_netbios"] = header.findtext("Identification/Machine/NetBIOSName") or ""
    last_update = header.find("InventoryAction/InventoryActionLastUpdateTime")
    notes["report_last_update"] = ("<absent>" if last_update is None
                                   else (last_update.text or ""))
    counts = {}
    lines = []
    append = lines.append
    for inst in body:
        if inst.tag != "Instance" or len(inst) != 1:
            notes["report"] = "a body element that is not an Instance with one child"
            return
        cls = inst.get("Class", "")
        element = inst[0]
        if element.tag != cls or inst.get("ParentClass") != cls or inst.get("Content") != "New":
            notes["report"] = "Instance attributes do not match its class element %r" % cls
            return
        counts[cls] = counts.get(cls, 0) + 1
        parts = [_esc(cls)]
        for p in element:
            parts.append(p.tag + "=" + _esc(p.text))
        append("|".join(parts))
    notes["report_classes"] = ";".join("%s=%d" % (c, counts[c]) for c in sorted(counts))
    notes["report_instances"] = "\n".join(lines)
    notes["report"] = "ok"


def _cim_epoch(text):
    """A DMTF datetime (yyyymmddHHMMSS.mmmmmm+UUU) as seconds since the epoch."""
    import calendar
    import re
    m = re.fullmatch(r"(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})\.(\d{6})([+-])(\d{3})",
                     text or "")
    if not m:
        return "bad:%s" % text
    y, mo, d, h, mi, sec, micro, sign, offset = m.groups()
    utc = calendar.timegm((int(y), int(mo), int(d), int(h), int(mi), int(sec), 0, 0, 0))
    minutes = int(offset) * (1 if sign == "+" else -1)
    return "%.6f" % (utc - minutes * 60 + int(micro) / 1e6)


def decode_metering(notes, root, plain):
    try:
        request_bytes, attachments = _ranges(root, plain)
        if len(attachments) != 1:
            raise ValueError("%d attachments" % len(attachments))
        request = ET.fromstring(_request_text(request_bytes))
        report = _parse_attach(attachments[0])
    except (ValueError, TypeError, ET.ParseError) as e:
        notes["swm"] = "unreadable: %s" % e
        return
    header_ok = (request.tag == "Report" and [c.tag for c in request] == ["ReportHeader"]
                 and request.findtext("ReportHeader/ReportDetails/ReportContent")
                 == METERING_CONTENT
                 and request.find("ReportHeader/InventoryAction") is None)
    notes["swm_header"] = "ok" if header_ok else "bad"
    if report.tag != "Report" or [c.tag for c in report] != ["ReportHeader", "ReportBody"]:
        notes["swm"] = "not a Report of ReportHeader and ReportBody"
        return
    notes["swm_header_fields"] = _header_fields(report[0])
    products = []
    runs = []
    times = []
    records = []
    elements = "ok"

    def attributes(element):
        return ["%s=%s" % (k, _esc(v)) for k, v in element.attrib.items()]

    for product in report[1]:
        if product.tag != "ProductInfo":
            notes["swm"] = "a body element %r" % product.tag
            return
        products.append("%s/%s/%s" % (product.get("CompanyName"), product.get("ProductName"),
                                      product.get("ProductVersion")))
        for f in product:
            if f.tag != "SoftwareFileInfo" and elements == "ok":
                elements = "ProductInfo holds %r" % f.tag
            for run in f:
                if run.tag != "HistoricalMeterData" and elements == "ok":
                    elements = "SoftwareFileInfo holds %r" % run.tag
                records.append("|".join(attributes(product) + attributes(f) + attributes(run)))
                runs.append("|".join([f.get("FileName", ""), run.get("MeteredDataID", ""),
                                      run.get("UserName", ""), run.get("Status", "")]))
                times.append("|".join([run.get("MeteredDataID", ""),
                                       _cim_epoch(run.get("StartTime")),
                                       _cim_epoch(run.get("EndTime"))]))
    notes["swm_products"] = ";".join(products)
    notes["swm_runs"] = ";".join(runs)
    notes["swm_times"] = ";".join(times)
    notes["swm_records"] = "\n".join(records)
    notes["swm_elements"] = elements
    notes["swm"] = "ok"


def _decode(req, root, plain, endpoint, file_type):
    """Reads a report once the post is answered: the reply never depends on
    it, and a large one takes longer to read than to receive."""
    if endpoint in ("MP_HinvEndpoint", "MP_DdrEndpoint", "MP_SinvEndpoint"):
        req.defer(lambda: decode_inventory(req.notes, root, plain))
    elif endpoint == "MP_RelayEndpoint" and file_type == "SWM":
        req.defer(lambda: decode_metering(req.notes, root, plain))


def register(mp):
    mp.report_decoders = getattr(mp, "report_decoders", [])
    mp.report_decoders.append(_decode)
