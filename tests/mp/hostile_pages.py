"""Hostile shapes of the distribution point's listing and of the content
location reply, for the client's bounds (standard library only).

Loaded after distribution_pages.py (name order); without its settings every
request goes to the pages it wraps.

  hostile_listing   the PROPFIND listing of any package:
                    "root-attributes"       UTF-8, a root start tag of 350
                                            attributes, 65,536 entries
                    "wide-root-attributes"  UTF-16, a root start tag of 10,000
                                            attributes, 400 entries
                    "wide"                  UTF-16, a plain root, 65,536
                                            entries (about 40 MB)
                    Notes: dp_listing (the shape), dp_listing_bytes.
  hostile_location  the content location reply (MP_LocationManager):
                    "records"               320,000 location records, each
                                            an SMBPath only
                    Notes: locate_hostile, locate_hostile_bytes.
"""

DP_PREFIX = "/SMSPKG/"


def _entries(req, count, attributes):
    root = '<D:multistatus xmlns:D="DAV:" xmlns:b="urn:b"'
    root += "".join(' b:a%d="v"' % i for i in range(attributes))
    out = [root, ">"]
    base = req.path if req.path.endswith("/") else req.path + "/"
    for i in range(count):
        out.append("<D:response><D:href>%sf%d.bin</D:href><D:propstat><D:prop>"
                   "<D:displayname>f%d.bin</D:displayname><D:iscollection>0</D:iscollection>"
                   "<D:getcontentlength>1</D:getcontentlength></D:prop>"
                   "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                   % (base, i, i))
    out.append("</D:multistatus>")
    return "".join(out)


def _listing(shape, req):
    if shape == "root-attributes":
        return _entries(req, 65536, 350).encode("utf-8"), "text/xml; charset=utf-8"
    if shape == "wide-root-attributes":
        text = _entries(req, 400, 10000)
    elif shape == "wide":
        text = _entries(req, 65536, 0)
    else:
        return None, None
    return b"\xff\xfe" + text.encode("utf-16-le"), "text/xml; charset=utf-16"


def _location(req):
    record = '<LocationRecord><SMBPath Name="\\\\127.0.0.1\\SMSPKG$\\P"/></LocationRecord>'
    text = ("<ContentLocationReply SchemaVersion=\"1.00\"><Sites><Site><MPSite SiteCode=\"TST\"/>"
            "<LocationRecords>" + record * 320000 +
            "</LocationRecords></Site></Sites></ContentLocationReply>")
    req.notes["locate_hostile"] = "records"
    req.notes["locate_hostile_bytes"] = len(text)
    return text


def register(mp):
    listing = next((h for m, prefix, h in mp._routes if m == "PROPFIND" and prefix == DP_PREFIX),
                   None)

    def propfind(req):
        shape = req.settings.get("hostile_listing")
        body, ctype = _listing(shape, req) if shape else (None, None)
        if body is None:
            return listing(req) if listing else (404, {}, b"")
        req.notes["dp_listing"] = shape
        req.notes["dp_listing_bytes"] = len(body)
        return 207, {"Content-Type": ctype, "Content-Length": str(len(body))}, body

    mp.add_route("PROPFIND", DP_PREFIX + "TST", propfind)
    bodies = getattr(mp, "sync_bodies", None)
    if bodies is None:
        bodies = mp.sync_bodies = {}
    located = bodies.get("MP_LocationManager")

    def locate(req):
        if req.settings.get("hostile_location") == "records":
            if located:
                located(req)  # its notes (what was asked) still
            return _location(req)
        return located(req) if located else None

    bodies["MP_LocationManager"] = locate
