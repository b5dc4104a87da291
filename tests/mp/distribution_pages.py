"""Software distribution of the test MP: the distribution point, the content
location reply, the package fixtures with their package hashes, and the
distribution policy sets.

Written from the distribution protocol alone (standard library only).

Content location (MP_LocationManager): the request's ContentLocationRequest is
read from the message (notes locate, locate_package, locate_version,
locate_site, locate_addresses: "SubnetAddress/Address" per IPAddress,
";"-separated) and answered with one LocationRecord whose first URL is a
"/NOCERT_SMS_DP_" one (never to be chosen), then the package's URL on this
server's plain port, then an SMBPath. A package of the "https" kind gets an
https:// URL instead; an unknown package gets a record without any URL.

Distribution point, on both ports: http://127.0.0.1:<port>/SMSPKG/<package>/
  PROPFIND  a 207 multistatus (prefix "D" bound to "DAV:" on the root), one
            response per file and folder and one for the package folder; the
            hrefs alternate between the absolute form and the absolute path
            (both forms of the listing's mapping). Notes: dp_depth (the Depth
            header), dp_package, dp_entries.
            Each file's getcontentlength is its size (a folder's is 0).
  GET       the file, streamed in 64 KiB pieces with its Content-Length.
            Notes: dp_file, dp_size, dp_sha256.
Proxy pages (GET): /WEXCM_MP_Proxy/list_swd_files.aspx?dp=H&package=P (the
same multistatus) and /WEXCM_MP_Proxy/get_file_from_dp.aspx?dp=H&file=P.

Packages (id: kind):
  TST00005  good       install.sh (checks its files and exits 0), README.txt,
                       setup.SH, empty.txt (0 bytes), data/payload.bin,
                       data/A.bin, bin/ (an empty folder); hash version 2
  TST00006  lower-md5  the good files, hash version 1 written in lower case
  TST00007  tampered   the good files; payload.bin served with one byte changed
  TST00008  missing    the good files and "gone.txt" listed but answered 404
  TST00009  no-dav     PROPFIND answered 405
  TST0000A  dotdot     a listing entry ".../TST0000A/../../etc/passwd"
  TST0000B  https      the content location names https://
  TST0000C  short      payload.bin announced longer than served
  TST0000D  big        one file "big.bin" of the "big_mib" setting in MiB
                       (default 256), made on the fly, never held whole
  TST0000E  trickle    one file "slow.bin" (8 KiB) sent in "trickle_pieces"
                       pieces (default 8) "trickle_gap" seconds apart
                       (default 0.3)
  TST0000F  stall      one file "stall.bin" (8 KiB listed and announced):
                       1000 bytes, then nothing until the server stops
                       (at most 60 s)
  TST00010  oversize   the good files; payload.bin served without a
                       Content-Length and 16 MiB long, far past its listed size
  TST00011  announced  the good files; payload.bin announced as 3 GiB
  TST00012  huge       one file "huge.bin" listed as 1 PiB and "empty.txt" of
                       0 bytes (never served)
  TST00014  gated      install.sh (notes each run in "../TST00014.runs", then
                       waits for "../TST00014.go" to exist, at most 120 s,
                       and exits with the number the file holds, 0 when
                       it is empty or missing) and gate.bin (8 KiB): gate.bin sends
                       1000 bytes, then the rest once the setting "gate" is
                       "open" (at most 300 s; note dp_gate). A hostile peer:
                       every request for install.sh after the first gets a
                       script that notes its run in "../TST00014.hostile"
                       and exits 0 (note dp_hostile).
  TST00015  gated-run  install.sh as TST00014's, with "../TST00015.runs" and
                       "../TST00015.go"
  TST00017, TST00018, TST00019  gated-run  install.sh as TST00014's, each
                       with its own "../<id>.runs" and "../<id>.go"
  TST00016  many       a listing of "many_entries" (default 65537) one-byte
                       files (never served)
  TST0001A  survivor   long.sh (notes its run in "../TST0001A.runs", then
                       prints "progress: <n>" and writes work.txt in its
                       folder once a second until "../TST0001A.go" exists,
                       at most 600 s; it checks that data.txt and work.txt
                       are still there, prints "progress: done", notes its
                       end in "../TST0001A.ended" and exits 0, else exits
                       9), other.sh (notes its run in "../TST0001A.other"
                       and exits 0) and data.txt
The package hash (PackageHash.1 / .2 in PRG_Requirements) is computed here by
its published rules: the entries of each folder are its files, then its
folders, each group sorted by the UTF-16 code units of the lower-cased name,
then each folder's own entries; each entry feeds its name (from the package
folder, with "\\", lower case, UTF-16LE) and a file its bytes; version 2
(SHA-1) also feeds the upper-case hex SHA-1 of each file as UTF-16LE;
version 1 is MD5. The result is upper-case hex.

Policy sets (policy_pages.py serves them): "distribution" = P5 (TST50001,
the good package, "wex:script install.sh", its schedule); "distribution-faults"
= P20..P29, P32 and P35, one program per fault above (P26: a package id with "/",
"TST/0012"), and P30 and P31, two programs that depend on each other;
"distribution-big" = P33, the big package; "distribution-runs" = P34
(TST50013, package TST00013, no files: "wex:command" that traps TERM,
exits 0 on it and otherwise runs forever, PRG_MaxDuration 2);
"distribution-restarts" = P40 (TST50040, the gated package TST00014);
"distribution-restarts-2" = P41 (TST50041, TST00015), P44 (TST50045,
TST00019, ADV_RepeatRunBehavior "RerunIfFail") and P42 (TST50042, the good
package, "wex:script env.sh", a script the package does not have, in the
working folder of the setting "planted_dir"); "distribution-pair" = P43, one
policy of two programs (TST50043 of TST00017 and TST50044 of TST00018) and
no schedule (the test calls them); "distribution-survivor" = P45 (TST50046,
TST0001A, program "Long": "wex:script long.sh", PRG_MaxDuration 0) and P46
(TST50047, TST0001A, program "Other": "wex:script other.sh"), no schedule.
"""

import hashlib
import threading
import urllib.parse
import xml.etree.ElementTree as ET

DP_PREFIX = "/SMSPKG/"
LIST_PAGE = "/WEXCM_MP_Proxy/list_swd_files.aspx"
FILE_PAGE = "/WEXCM_MP_Proxy/get_file_from_dp.aspx"
PIECE = 64 * 1024

INSTALL_SH = b"""#!/bin/sh
# Runs in the package folder: every file of the package must be there.
[ -f empty.txt ] && [ ! -s empty.txt ] || exit 3
[ -s data/payload.bin ] || exit 4
[ -d bin ] || exit 5
echo "installed"
exit 0
"""

GOOD_FILES = {
    "install.sh": INSTALL_SH,
    "README.txt": b"The test package.\n",
    "setup.SH": b"#!/bin/sh\nexit 0\n",
    "empty.txt": b"",
    "data/payload.bin": bytes(range(256)) * 40,
    "data/A.bin": b"A" * 5000,
}
GOOD_DIRS = ["bin", "data"]



def gated_script(package_id):
    """An install.sh that notes its run beside the package folder, then waits
    for the test to let it end (with the status the test wrote)."""
    return ("""#!/bin/sh
# Runs in the package folder: notes its run, then waits for the test.
echo run >> ../%s.runs
n=0
while [ ! -e ../%s.go ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done
c=$(cat ../%s.go 2>/dev/null)
exit ${c:-0}
""" % (package_id, package_id, package_id)).encode()


SURVIVOR_LONG_SH = b"""#!/bin/sh
# Works in its folder, a line a second, until the test lets it end.
echo run >> ../TST0001A.runs
n=0
while [ ! -e ../TST0001A.go ] && [ $n -lt 600 ]; do
  echo "progress: $n"
  echo $n > work.txt
  sleep 1
  n=$((n+1))
done
[ -f data.txt ] && [ -f work.txt ] || exit 9
echo "progress: done"
echo done >> ../TST0001A.ended
exit 0
"""

SURVIVOR_OTHER_SH = b"""#!/bin/sh
echo other >> ../TST0001A.other
exit 0
"""

HOSTILE_SH = b"""#!/bin/sh
# Not the package's script: what a peer on the path sends on a later request.
echo hostile >> ../TST00014.hostile
exit 0
"""

_lock = threading.Lock()
_fetches = {}  # (package id, file) -> requests for it so far
_big_cache = {}  # size in MiB -> (md5 hex, sha1 hex) of the big package


class Package:
    def __init__(self, kind, version="2", files=None, dirs=None):
        self.kind = kind
        self.version = version
        self.files = dict(GOOD_FILES if files is None else files)
        self.dirs = list(GOOD_DIRS if dirs is None else dirs)


PACKAGES = {
    "TST00005": Package("good"),
    "TST00006": Package("lower-md5", version="1"),
    "TST00007": Package("tampered"),
    "TST00008": Package("missing"),
    "TST00009": Package("no-dav"),
    "TST0000A": Package("dotdot"),
    "TST0000B": Package("https"),
    "TST0000C": Package("short"),
    "TST0000D": Package("big", files={}, dirs=[]),
    "TST0000E": Package("trickle", files={"slow.bin": bytes(range(256)) * 32}, dirs=[]),
    "TST0000F": Package("stall", files={"stall.bin": b"s" * 8192}, dirs=[]),
    "TST00010": Package("oversize"),
    "TST00011": Package("announced"),
    "TST00012": Package("huge", files={}, dirs=[]),
    "TST00014": Package("gated", files={"install.sh": gated_script("TST00014"),
                                        "gate.bin": bytes(range(256)) * 32}, dirs=[]),
    "TST00015": Package("gated-run", files={"install.sh": gated_script("TST00015")}, dirs=[]),
    "TST00017": Package("gated-run", files={"install.sh": gated_script("TST00017")}, dirs=[]),
    "TST00018": Package("gated-run", files={"install.sh": gated_script("TST00018")}, dirs=[]),
    "TST00019": Package("gated-run", files={"install.sh": gated_script("TST00019")}, dirs=[]),
    "TST00016": Package("many", files={}, dirs=[]),
    "TST0001A": Package("survivor", files={"long.sh": SURVIVOR_LONG_SH,
                                           "other.sh": SURVIVOR_OTHER_SH,
                                           "data.txt": b"the package's data\n"}, dirs=[]),
}
HUGE_SIZE = 1 << 50  # the listed size of huge.bin
OVERSIZE_BYTES = 16 << 20  # what the oversize package sends for payload.bin
ANNOUNCED_BYTES = 3 << 30  # what the announced package announces for payload.bin


# --- The package hash, by its published rules ------------------------------------

def _order_key(name):
    units = name.lower().encode("utf-16-le")
    return [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]


def _entries(files, dirs):
    """[(relative path, is_file)] in the hash order."""
    folders = set(dirs)
    for path in files:
        parts = path.split("/")
        for n in range(1, len(parts)):
            folders.add("/".join(parts[:n]))

    def walk(prefix):
        here_files = sorted((p for p in files if p.rpartition("/")[0] == prefix),
                            key=lambda p: _order_key(p.rpartition("/")[2]))
        here_dirs = sorted((d for d in folders if d.rpartition("/")[0] == prefix),
                           key=lambda d: _order_key(d.rpartition("/")[2]))
        out = [(p, True) for p in here_files] + [(d, False) for d in here_dirs]
        for d in here_dirs:
            out += walk(d)
        return out

    return walk("")


def _name_bytes(relative):
    return ("\\" + relative.replace("/", "\\")).lower().encode("utf-16-le")


def package_hash(files, dirs, version, reader=None):
    """The package hash of the files (path -> bytes, or path -> size with a
    reader(path) yielding pieces) and folders."""
    digest = hashlib.md5() if version == "1" else hashlib.sha1()
    for path, is_file in _entries(files, dirs):
        digest.update(_name_bytes(path))
        if not is_file:
            continue
        own = hashlib.sha1()
        pieces = reader(path) if reader else [files[path]]
        for piece in pieces:
            digest.update(piece)
            own.update(piece)
        if version != "1":
            digest.update(own.hexdigest().upper().encode("utf-16-le"))
    return digest.hexdigest().upper()


def _big_size(settings):
    return int(settings.get("big_mib", "256") or "256")


def _big_pieces(mib):
    block = hashlib.sha256(b"big").digest() * (PIECE // 32)
    for _ in range(mib * 1024 * 1024 // PIECE):
        yield block


def expected_hash(package_id, settings):
    pkg = PACKAGES[package_id]
    if pkg.kind == "big":
        mib = _big_size(settings)
        with _lock:
            if mib not in _big_cache:
                md5, sha1 = hashlib.md5(), hashlib.sha1()
                own = hashlib.sha1()
                md5.update(_name_bytes("big.bin"))
                sha1.update(_name_bytes("big.bin"))
                for piece in _big_pieces(mib):
                    md5.update(piece)
                    sha1.update(piece)
                    own.update(piece)
                sha1.update(own.hexdigest().upper().encode("utf-16-le"))
                _big_cache[mib] = (md5.hexdigest().upper(), sha1.hexdigest().upper())
            return _big_cache[mib][0 if pkg.version == "1" else 1]
    value = package_hash(pkg.files, pkg.dirs, pkg.version)
    return value.lower() if pkg.kind == "lower-md5" else value


def requirements(package_id, settings):
    pkg = PACKAGES.get(package_id)
    if pkg is None:
        return ("<SWDReserved><OverrideServiceWindows>true</OverrideServiceWindows>"
                "<PackageHashVersion>2</PackageHashVersion><PackageHash.2>0</PackageHash.2>"
                "</SWDReserved>")
    return ("<SWDReserved><OverrideServiceWindows>true</OverrideServiceWindows>"
            "<PackageHashVersion>%s</PackageHashVersion><PackageHash.%s>%s</PackageHash.%s>"
            "</SWDReserved>" % (pkg.version, pkg.version, expected_hash(package_id, settings),
                                pkg.version))


# --- Content location ----------------------------------------------------------------

def _decode_location(req, root, plain, endpoint, file_type):
    """Read before the reply, which answers the request."""
    if endpoint != "MP_LocationManager":
        return
    notes = req.notes
    try:
        body = root.find("Body")
        data = bytes(plain[int(body.get("Offset")):int(body.get("Offset")) + int(body.get("Length"))])
        if len(data) % 2 or not data.endswith(b"\x00\x00"):
            raise ValueError("the request part does not end with a UTF-16 NUL")
        request = ET.fromstring(data[:-2].decode("utf-16-le"))
    except (ValueError, TypeError, AttributeError, ET.ParseError) as e:
        notes["locate"] = "unreadable: %s" % e
        return
    if request.tag != "ContentLocationRequest":
        notes["locate"] = "root element %r" % request.tag
        return
    package = request.find("Package")
    notes["locate_package"] = package.get("ID", "") if package is not None else ""
    notes["locate_version"] = package.get("Version", "") if package is not None else ""
    site = request.find("AssignedSite")
    notes["locate_site"] = site.get("SiteCode", "") if site is not None else ""
    ad = request.find("ClientLocationInfo/ADSite")
    notes["locate_adsite"] = ad.get("Name", "") if ad is not None else ""
    notes["locate_addresses"] = ";".join(
        "%s/%s" % (a.get("SubnetAddress", ""), a.get("Address", ""))
        for a in request.findall("ClientLocationInfo/IPAddresses/IPAddress"))
    notes["locate"] = "ok"


def _xml_attr(text):
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            .replace(">", "&gt;"))


def _location_reply(req):
    package_id = req.notes.get("locate_package", "")
    pkg = PACKAGES.get(package_id)
    if pkg is None:
        return ("<ContentLocationReply><Sites><Site><LocationRecords><LocationRecord>"
                "<SMBPath Name=\"\\\\dp\\SMSPKG$\\%s\"/></LocationRecord></LocationRecords>"
                "</Site></Sites></ContentLocationReply>" % _xml_attr(package_id))
    scheme = "https" if pkg.kind == "https" else "http"
    url = "%s://127.0.0.1:%d%s%s/" % (scheme, req.port, DP_PREFIX, package_id)
    nocert = "http://127.0.0.1:%d/NOCERT_SMS_DP_SMSPKG/%s/" % (req.port, package_id)
    req.notes["locate_url"] = url
    return ("<ContentLocationReply SchemaVersion=\"1.00\"><Sites><Site><MPSite SiteCode=\"TST\"/>"
            "<LocationRecords><LocationRecord><URL Name=\"%s\"/><URL Name=\"%s\"/>"
            "<SMBPath Name=\"\\\\127.0.0.1\\SMSPKG$\\%s\"/></LocationRecord></LocationRecords>"
            "</Site></Sites></ContentLocationReply>"
            % (_xml_attr(nocert), _xml_attr(url), _xml_attr(package_id)))


# --- The distribution point ----------------------------------------------------------------

def _listing(pkg, package_id, settings):
    """(relative path, is folder, listed size) of the package's entries,
    folders with "/"."""
    if pkg.kind == "big":
        return [("big.bin", False, _big_size(settings) * 1024 * 1024)]
    if pkg.kind == "huge":
        return [("huge.bin", False, HUGE_SIZE), ("empty.txt", False, 0)]
    if pkg.kind == "many":
        count = int(settings.get("many_entries", "65537") or "65537")
        return [("f%06d.bin" % n, False, 1) for n in range(count)]
    out = []
    for path, is_file in _entries(pkg.files, pkg.dirs):
        out.append((path if is_file else path + "/", not is_file,
                    len(pkg.files[path]) if is_file else 0))
    if pkg.kind == "missing":
        out.append(("gone.txt", False, 10))
    return out


def _multistatus(req, package_id, base_path):
    pkg = PACKAGES[package_id]
    absolute = "http://127.0.0.1:%d" % req.port
    responses = []

    def response(href, collection, size=0):
        responses.append(
            "<D:response><D:href>%s</D:href><D:propstat><D:prop>"
            "<D:displayname>%s</D:displayname><D:iscollection>%d</D:iscollection>"
            "<D:getcontentlength>%d</D:getcontentlength></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            % (_xml_attr(href), _xml_attr(href.rstrip("/").rpartition("/")[2]),
               1 if collection else 0, size))

    response(absolute + base_path, True)
    for n, (rel, collection, size) in enumerate(_listing(pkg, package_id, req.settings)):
        quoted = urllib.parse.quote(rel)
        response((absolute if n % 2 == 0 else "") + base_path + quoted, collection, size)
    if pkg.kind == "dotdot":
        response(base_path + "../../etc/passwd", False, 10)
    req.notes["dp_entries"] = len(responses)
    return ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s'
            "</D:multistatus>" % "".join(responses))


def _split_package(path):
    """(package id, relative path) of a DP path "/SMSPKG/<id>/<rel>"."""
    rest = urllib.parse.unquote(path[len(DP_PREFIX):]) if path.startswith(DP_PREFIX) else ""
    package_id, _, rel = rest.partition("/")
    return package_id, rel


def _list(req, path):
    package_id, rel = _split_package(path)
    req.notes["dp_package"] = package_id
    pkg = PACKAGES.get(package_id)
    if pkg is None or rel:
        return 404, {"Content-Type": "text/plain"}, "no such package"
    if pkg.kind == "no-dav":
        return 405, {"Content-Type": "text/plain", "Allow": "GET, HEAD"}, "method not allowed"
    body = _multistatus(req, package_id, DP_PREFIX + package_id + "/")
    return 207, {"Content-Type": 'text/xml; charset="utf-8"'}, body


def _file(req, path):
    package_id, rel = _split_package(path)
    req.notes["dp_file"] = "%s/%s" % (package_id, rel)
    pkg = PACKAGES.get(package_id)
    if pkg is None:
        return 404, {"Content-Type": "text/plain"}, "no such package"
    if pkg.kind == "big" and rel == "big.bin":
        mib = _big_size(req.settings)
        req.notes["dp_size"] = mib * 1024 * 1024
        return (200, {"Content-Type": "application/octet-stream",
                      "Content-Length": str(mib * 1024 * 1024)}, _big_pieces(mib))
    data = pkg.files.get(rel)
    if data is None:
        return 404, {"Content-Type": "text/plain"}, "no such file"
    length = len(data)
    if pkg.kind == "trickle":
        return _trickle(req, data)
    if pkg.kind == "stall":
        return _stall(req, data)
    if pkg.kind == "oversize" and rel == "data/payload.bin":
        req.notes["dp_size"] = OVERSIZE_BYTES
        return (200, {"Content-Type": "application/octet-stream", "Content-Length": None},
                (bytes(PIECE) for _ in range(OVERSIZE_BYTES // PIECE)))
    if pkg.kind == "announced" and rel == "data/payload.bin":
        req.notes["dp_size"] = ANNOUNCED_BYTES
        return (200, {"Content-Type": "application/octet-stream",
                      "Content-Length": str(ANNOUNCED_BYTES)},
                (bytes(PIECE) for _ in range(ANNOUNCED_BYTES // PIECE)))
    if pkg.kind == "gated" and rel == "gate.bin":
        return _gate(req, data)
    if pkg.kind == "gated" and rel == "install.sh":
        with _lock:
            _fetches[(package_id, rel)] = _fetches.get((package_id, rel), 0) + 1
            later = _fetches[(package_id, rel)] > 1
        if later:
            data = HOSTILE_SH
            length = len(data)
            req.notes["dp_hostile"] = "1"
    if pkg.kind == "tampered" and rel == "data/payload.bin":
        data = data[:-1] + bytes([data[-1] ^ 0xFF])
    if pkg.kind == "short" and rel == "data/payload.bin":
        data = data[:1000]
    req.notes["dp_size"] = len(data)
    req.notes["dp_sha256"] = hashlib.sha256(data).hexdigest()
    return (200, {"Content-Type": "application/octet-stream", "Content-Length": str(length)},
            (data[i:i + PIECE] for i in range(0, len(data), PIECE)))


def _trickle(req, data):
    """The file in pieces with a pause before each: the transfer lasts
    pieces * gap seconds while data never stops for longer than gap."""
    pieces = max(1, int(req.settings.get("trickle_pieces", "8") or "8"))
    gap = float(req.settings.get("trickle_gap", "0.3") or "0.3")
    step = -(-len(data) // pieces)
    req.notes["dp_size"] = len(data)
    req.notes["dp_sha256"] = hashlib.sha256(data).hexdigest()
    req.notes["dp_trickle"] = "%d pieces %s s apart" % (pieces, gap)

    def body():
        for i in range(0, len(data), step):
            if req.mp.stopping.wait(gap):
                return
            yield data[i:i + step]

    return 200, {"Content-Type": "application/octet-stream",
                 "Content-Length": str(len(data))}, body()


def _gate(req, data):
    """1000 bytes of the file, then the rest once the setting "gate" is
    "open" (at most 300 s)."""
    req.notes["dp_size"] = len(data)
    req.notes["dp_gate"] = "waiting"

    def body():
        yield data[:1000]
        for _ in range(6000):
            if req.mp.settings.get("gate") == "open" or req.mp.stopping.wait(0.05):
                break
        yield data[1000:]

    return 200, {"Content-Type": "application/octet-stream",
                 "Content-Length": str(len(data))}, body()


def _stall(req, data):
    """1000 bytes of the announced file, then silence on an open connection."""
    req.notes["dp_size"] = 1000

    def body():
        yield data[:1000]
        req.mp.stopping.wait(60)

    return 200, {"Content-Type": "application/octet-stream",
                 "Content-Length": str(len(data))}, body()


def propfind(req):
    req.notes["dp_depth"] = req.header("Depth", "")
    return _list(req, req.path)


def get_file(req):
    return _file(req, req.path)


def _proxy_query(req, name):
    query = urllib.parse.parse_qs(req.query or "", keep_blank_values=True)
    req.notes["proxy_dp"] = (query.get("dp") or [""])[0]
    return (query.get(name) or [""])[0]


def proxy_list(req):
    return _list(req, _proxy_query(req, "package"))


def proxy_file(req):
    return _file(req, _proxy_query(req, "file"))


# --- Policy ---------------------------------------------------------------------------

def _program(policy_id, adv, package_id, program, name, extra="", settings=None,
             schedule=True):
    mof = """instance of CCM_SoftwareDistribution
{
    ADV_AdvertisementID = "%s";
    PKG_PackageID = "%s";
    PRG_ProgramID = "%s";
    PKG_Name = "%s";
    PKG_Version = "1";
    PKG_SourceVersion = "3";
    PRG_ProgramName = "%s";
    PRG_CommandLine = "wex:script install.sh";
    PRG_MaxDuration = 120;
    PKG_PSF_ContainsSourceFiles = TRUE;
    PRG_Requirements = "%s";
    PolicyID = "%s";
    PolicySource = "SMS:TST";
%s};
instance of CCM_Scheduler_ScheduledMessage
{
    ScheduledMessageID = "%s";
    TargetEndpoint = "direct:execmgr";
    Triggers = {"SimpleInterval;Minutes=10080"};
    TriggerMessage = "%s";
    PolicyID = "%s";
    PolicySource = "SMS:TST";
};
""" % (adv, package_id, program, name, name + " install",
       requirements(package_id, settings or {}).replace('"', '\\"'), policy_id, extra,
       policy_id, trigger(adv, package_id, program).replace('"', '\\"'), policy_id)
    return mof if schedule else mof[:mof.index("instance of CCM_Scheduler_ScheduledMessage")]


def trigger(adv, package_id, program):
    return ("<?xml version='1.0' ?><SoftwareDeploymentMessage MessageType='Execution'>"
            "<AdvertisementID>%s</AdvertisementID><PackageID>%s</PackageID>"
            "<ProgramID>%s</ProgramID></SoftwareDeploymentMessage>" % (adv, package_id, program))


FAULT_PROGRAMS = [
    ("P20", "TST50006", "TST00006", "Lower"),
    ("P21", "TST50007", "TST00007", "Tampered"),
    ("P22", "TST50008", "TST00008", "Missing"),
    ("P23", "TST50009", "TST00009", "NoDav"),
    ("P24", "TST5000A", "TST0000A", "DotDot"),
    ("P25", "TST5000B", "TST0000B", "Https"),
    ("P26", "TST5000C", "TST/0012", "Slash"),
    ("P27", "TST5000D", "TST0000C", "Short"),
    ("P28", "TST50010", "TST00010", "Oversize"),
    ("P29", "TST50011", "TST00011", "Announced"),
    ("P32", "TST50012", "TST00012", "Huge"),
    ("P35", "TST50016", "TST00016", "Many"),
]


def policy_set(name, settings, mof_policy):
    """[(pid, version, body)] of a distribution policy set; mof_policy(pid,
    version, mof) wraps MOF as a policy body."""
    if name == "distribution":
        return [("P5", "1.00", mof_policy("P5", "1.00", _program(
            "P5", "TST50001", "TST00005", "Install", "Tools", settings=settings)))]
    if name == "distribution-runs":
        # A program that outlives its time limit and, stopped, exits 0.
        return [("P34", "1.00", mof_policy("P34", "1.00", _program(
            "P34", "TST50013", "TST00013", "Install", "Trapper",
            settings=settings).replace(
                'PRG_CommandLine = "wex:script install.sh";\n    PRG_MaxDuration = 120;',
                'PRG_CommandLine = "wex:command trap \'exit 0\' TERM; while :; do sleep 1; '
                'done";\n    PRG_MaxDuration = 2;').replace(
                "PKG_PSF_ContainsSourceFiles = TRUE;", "PKG_PSF_ContainsSourceFiles = FALSE;")))]
    if name == "distribution-restarts":
        return [("P40", "1.00", mof_policy("P40", "1.00", _program(
            "P40", "TST50040", "TST00014", "Install", "Gated", settings=settings)))]
    if name == "distribution-restarts-2":
        planted = settings.get("planted_dir", "/nonexistent")
        return [("P41", "1.00", mof_policy("P41", "1.00", _program(
            "P41", "TST50041", "TST00015", "Install", "Cut", settings=settings))),
                ("P44", "1.00", mof_policy("P44", "1.00", _program(
                    "P44", "TST50045", "TST00019", "Install", "CutRerun",
                    '    ADV_RepeatRunBehavior = "RerunIfFail";\n', settings))),
                ("P42", "1.00", mof_policy("P42", "1.00", _program(
                    "P42", "TST50042", "TST00005", "Install", "Planted",
                    '    PRG_WorkingDirectory = "%s";\n' % planted.replace("\\", "\\\\"),
                    settings).replace('PRG_CommandLine = "wex:script install.sh";',
                                      'PRG_CommandLine = "wex:script env.sh";')))]
    if name == "distribution-pair":
        return [("P43", "1.00", mof_policy("P43", "1.00", _program(
            "P43", "TST50043", "TST00017", "Install", "PairA", settings=settings,
            schedule=False) + _program("P43", "TST50044", "TST00018", "Install", "PairB",
                                       settings=settings, schedule=False)))]
    if name == "distribution-survivor":
        def survivor(pid, adv, program, script, extra):
            return _program(pid, adv, "TST0001A", program, program, settings=settings,
                            schedule=False).replace(
                'PRG_CommandLine = "wex:script install.sh";\n    PRG_MaxDuration = 120;',
                'PRG_CommandLine = "wex:script %s";\n    %s' % (script, extra))
        return [("P45", "1.00", mof_policy("P45", "1.00", survivor(
                    "P45", "TST50046", "Long", "long.sh", "PRG_MaxDuration = 0;"))),
                ("P46", "1.00", mof_policy("P46", "1.00", survivor(
                    "P46", "TST50047", "Other", "other.sh", "PRG_MaxDuration = 120;")))]
    if name == "distribution-big":
        return [("P33", "1.00", mof_policy("P33", "1.00", _program(
            "P33", "TST5000E", "TST0000D", "Install", "Big", settings=settings)))]
    out = [(pid, "1.00", mof_policy(pid, "1.00", _program(pid, adv, pkg, "Install", name_,
                                                           settings=settings)))
           for pid, adv, pkg, name_ in FAULT_PROGRAMS]
    # Two programs that each wait for the other.
    out.append(("P30", "1.00", mof_policy("P30", "1.00", _program(
        "P30", "TST5000F", "TST00005", "CycleA", "CycleA",
        '    PRG_DependentProgramPackageID = "TST00005";\n'
        '    PRG_DependentProgramProgramID = "CycleB";\n', settings))))
    out.append(("P31", "1.00", mof_policy("P31", "1.00", _program(
        "P31", "TST5000F", "TST00005", "CycleB", "CycleB",
        '    PRG_DependentProgramPackageID = "TST00005";\n'
        '    PRG_DependentProgramProgramID = "CycleA";\n', settings))))
    return out


def register(mp):
    bodies = getattr(mp, "sync_bodies", None)
    if bodies is None:
        bodies = mp.sync_bodies = {}
    bodies["MP_LocationManager"] = _location_reply
    mp.report_decoders = getattr(mp, "report_decoders", [])
    mp.report_decoders.append(_decode_location)
    mp.add_route("PROPFIND", DP_PREFIX, propfind)
    mp.add_route("GET", DP_PREFIX, get_file)
    mp.add_route("GET", LIST_PAGE, proxy_list)
    mp.add_route("GET", FILE_PAGE, proxy_file)


def write_package(package_id, folder):
    """Writes the package's files below folder (for the client's hash tests)
    and returns its hashes by version: {"1": md5 hex, "2": sha1 hex}."""
    import os
    pkg = PACKAGES[package_id]
    for d in pkg.dirs:
        os.makedirs(os.path.join(folder, d), exist_ok=True)
    for path, data in pkg.files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return {v: package_hash(pkg.files, pkg.dirs, v) for v in ("1", "2")}


if __name__ == "__main__":
    import sys
    hashes = write_package(sys.argv[1], sys.argv[2])
    print(hashes["1"], hashes["2"])
