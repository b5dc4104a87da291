#!/usr/bin/python3
"""The test management point: an independent HTTP and HTTPS peer on loopback.

Run with Debian's /usr/bin/python3 and python3-cryptography. It shares no code
with the client. See README in this folder for the interface.

    mpserver.py --state DIR --port-file FILE [--fault NAME] [--time-limit S]
                [--log FILE] [--mp-name NAME] [--https-port N]
"""

import argparse
import email.parser
import glob
import hashlib
import importlib.util
import json
import os
import queue
import signal
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mpcrypto  # noqa: E402

CONTROL_PREFIX = "/__mp/"
MAX_BODY = 64 * 1024 * 1024  # larger request bodies are refused (400)
HEX_LOG_CAP = 64 * 1024  # bodies logged as hex up to this size; all get size and SHA-256
SETTLE_LIMIT = 120  # seconds /__mp/settle and the exit wait for deferred records


class Request:
    """One request as a page handler sees it."""

    def __init__(self, mp, scheme, port, method, target, headers, body):
        self.mp = mp
        self.scheme = scheme  # "http" or "https"
        self.port = port
        self.method = method
        self.target = target  # path and query as sent
        self.path, _, self.query = target.partition("?")
        self.headers = headers  # email.message.Message: case-insensitive get()
        self.body = body
        self.fault = mp.fault  # the fault in force when the request arrived
        self.faults = set(f for f in self.fault.split(",") if f)
        self.settings = dict(mp.settings)  # a copy, as they stood on arrival
        self.notes = {}  # a handler's findings, written to the request log
        self.deferred = []  # work left for after the reply (defer)

    def header(self, name, default=None):
        return self.headers.get(name, default)

    def defer(self, work):
        """Runs work() once the reply has been sent, on the server's worker,
        in the order of the calls; the request's record (its notes) is written
        when all of it has run."""
        self.deferred.append(work)


class Response:
    """What a handler returns may also be a plain (status, headers, body) tuple."""

    def __init__(self, status, headers=None, body=b""):
        self.status = status
        self.headers = headers or {}
        self.body = body


class ManagementPoint:
    def __init__(self, state_dir, log_path, fault, mp_name, settings):
        self.state = state_dir
        self.keys = mpcrypto.SiteKeys(state_dir, mp_name)
        self.fault = fault or ""
        self.settings = dict(settings)
        self._routes = []  # (method or "*", prefix, handler)
        self._log_lock = threading.Condition()
        self._log = open(log_path, "a", encoding="utf-8")
        self._seq = 0  # the last record numbered
        self._written = 0  # the last record in the log: every one before it is there too
        self._waiting = {}  # seq -> line of a record written before it has yet to come
        self._work = queue.Queue()  # (seq, request, status) of requests with deferred work
        threading.Thread(target=self._run_deferred, daemon=True).start()
        self.stopping = threading.Event()
        self.add_route("*", CONTROL_PREFIX, self._control)

    # Routes -----------------------------------------------------------------

    def add_route(self, method, path_prefix, handler):
        """handler(request) -> (status, headers, body). The longest prefix of
        "path?query" wins; method "*" matches every verb. Matching is exact
        (case-sensitive), so a client that spells a page otherwise gets 404."""
        self._routes.append((method, path_prefix, handler))

    def route(self, method, target):
        best = None
        for m, prefix, handler in self._routes:
            if (m == "*" or m == method) and target.startswith(prefix):
                if best is None or len(prefix) > len(best[0]):
                    best = (prefix, handler)
        return best[1] if best else None

    def _control(self, req):
        name = req.path[len(CONTROL_PREFIX):]
        if name == "fault":
            self.fault = urllib.parse.unquote(req.query or req.body.decode("utf-8").strip())
            return 200, {"Content-Type": "text/plain"}, self.fault
        if name == "set":
            key, _, value = (req.query or req.body.decode("utf-8").strip()).partition("=")
            value = urllib.parse.unquote(value)
            if value:
                self.settings[key] = value
            else:
                self.settings.pop(key, None)
            return 200, {"Content-Type": "text/plain"}, key + "=" + value
        if name == "stop":
            threading.Thread(target=self.stopping.set, daemon=True).start()
            return 200, {"Content-Type": "text/plain"}, "stopping"
        if name == "ping":
            return 200, {"Content-Type": "text/plain"}, "pong"
        if name == "settle":
            if self.settle(SETTLE_LIMIT):
                return 200, {"Content-Type": "text/plain"}, "settled"
            return 503, {"Content-Type": "text/plain"}, "records still pending"
        return 404, {"Content-Type": "text/plain"}, "unknown control " + name

    # Request log -------------------------------------------------------------

    def record(self, req, status):
        """Numbers the request's record before its reply is sent; the record is
        written at once, or when its deferred work has run. Records reach the
        log in their numbers' order."""
        with self._log_lock:
            self._seq += 1
            seq = self._seq
        if req.deferred:
            self._work.put((seq, req, status))
        else:
            self._write(seq, self._line(seq, req, status))

    def settle(self, timeout):
        """Waits until every record numbered so far is in the log; False when
        timeout seconds pass first."""
        with self._log_lock:
            last = self._seq
            return self._log_lock.wait_for(lambda: self._written >= last, timeout)

    def _run_deferred(self):
        while True:
            seq, req, status = self._work.get()
            for work in req.deferred:
                try:
                    work()
                except Exception:  # noqa: BLE001 - a page bug: its traceback, the record kept
                    traceback.print_exc()
            self._write(seq, self._line(seq, req, status))

    def _write(self, seq, line):
        with self._log_lock:
            self._waiting[seq] = line
            while self._written + 1 in self._waiting:
                self._written += 1
                self._log.write(self._waiting.pop(self._written))
            self._log.flush()
            self._log_lock.notify_all()

    def _line(self, seq, req, status):
        entry = {
            "seq": seq,
            "scheme": req.scheme,
            "port": req.port,
            "method": req.method,
            "target": req.target,
            "path": req.path,
            "query": req.query,
            "headers": [[k, v] for k, v in req.headers.items()],
            "body_size": len(req.body),
            "body_sha256": hashlib.sha256(req.body).hexdigest(),
            "body_hex": req.body.hex() if len(req.body) <= HEX_LOG_CAP else "",
            "body_hex_omitted": len(req.body) > HEX_LOG_CAP,
            "status": status,
            "fault": req.fault,
            "notes": req.notes,
        }
        return json.dumps(entry) + "\n"


def make_handler(mp, scheme):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "TestMP/1.0"
        sys_version = ""

        def log_message(self, fmt, *args):  # quiet: the request log says it all
            pass

        def __getattr__(self, name):
            # Every verb (GET, HEAD, POST, CCM_POST, PROPFIND, ...) lands here.
            if name.startswith("do_"):
                return self._dispatch
            raise AttributeError(name)

        def _read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = bytearray()  # appended in place: a bytes += copies it all
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return bytes(data)
                    data += self.rfile.read(size)
                    self.rfile.readline()
                    if len(data) > MAX_BODY:
                        raise ValueError("body too large")
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length < 0 or length > MAX_BODY:
                raise ValueError("bad Content-Length")
            return self.rfile.read(length) if length else b""

        def _dispatch(self):
            self.close_connection = True
            headers = email.parser.Parser().parsestr(str(self.headers), headersonly=True)
            try:
                body = self._read_body()
            except ValueError as e:
                req = Request(mp, scheme, self.server.server_port, self.command, self.path,
                              headers, b"")
                self._send(req, 400, {"Content-Type": "text/plain"}, str(e))
                return
            req = Request(mp, scheme, self.server.server_port, self.command, self.path,
                          headers, body)
            handler = mp.route(self.command, self.path)
            if handler is None:
                self._send(req, 404, {"Content-Type": "text/plain"}, "no such page")
                return
            try:
                result = handler(req)
            except Exception:  # noqa: BLE001 - a page bug becomes a 500, logged
                traceback.print_exc()
                self._send(req, 500, {"Content-Type": "text/plain"}, "page failed")
                return
            if isinstance(result, Response):
                result = (result.status, result.headers, result.body)
            status, out_headers, out_body = result
            self._send(req, status, out_headers, out_body)

        def _send(self, req, status, headers, body):
            if isinstance(body, str):
                body = body.encode("utf-8")
            items = list(headers.items()) if isinstance(headers, dict) else list(headers)
            mp.record(req, status)
            self.send_response_only(status)
            with_length = True
            for k, v in items:
                if k.lower() == "content-length":
                    if v is None:  # the page asks for a body without a length
                        with_length = False
                        continue
                    with_length = False
                self.send_header(k, str(v))
            if with_length:
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD" and status >= 200 and status not in (204, 304):
                try:
                    if isinstance(body, (bytes, bytearray)):
                        self.wfile.write(body)
                    else:  # an iterable of chunks: each sent as it comes
                        for chunk in body:
                            self.wfile.write(chunk)
                            self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                    pass

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that drops the connection (or fails the TLS handshake on
        # purpose) is part of the tests, not a server error.
        pass


class TLSServer(Server):
    """Handshakes in the worker thread so a slow client cannot stall accept."""

    def __init__(self, address, handler, contexts, mp):
        super().__init__(address, handler)
        self.contexts = contexts
        self.mp = mp

    def finish_request(self, request, client_address):
        faults = self.mp.fault.split(",")
        if "tls-close" in faults:  # the connection is closed before any handshake
            request.close()
            return
        if "tls-poison" in faults:  # bytes that are no TLS record, then the close
            try:
                request.sendall(b"HTTP/1.1 200 OK\r\n\r\nnot a TLS record")
            except OSError:
                pass
            request.close()
            return
        ctx = next((self.contexts[f] for f in faults if f in self.contexts), self.contexts[""])
        request.settimeout(10)
        try:
            tls = ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def tls_contexts(keys):
    def ctx(cert, key):
        c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        c.load_cert_chain(keys.path(cert), keys.path(key))
        return c

    def weak_ctx():
        # The server itself must accept its 1024-bit key to present it.
        c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        c.set_ciphers("DEFAULT:@SECLEVEL=0")
        c.load_cert_chain(keys.path("tls_weak.pem"), keys.path("tls_weak.key"))
        return c

    # The fault name selects the server certificate of the TLS port.
    return {
        "": ctx("tls_server.pem", "tls_server.key"),
        "tls-other-name": ctx("tls_other.pem", "tls_other.key"),
        "tls-untrusted": ctx("tls_selfsigned.pem", "tls_selfsigned.key"),
        "tls-weak-key": weak_ctx(),
    }


def load_pages(mp, folder):
    for path in sorted(glob.glob(os.path.join(folder, "*_pages.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.register(mp)


def write_port_file(path, ports):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--state", required=True, help="folder of key material and logs")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--fault", default="", help="initial fault name")
    ap.add_argument("--time-limit", type=float, default=300.0, help="seconds, then exit")
    ap.add_argument("--log", default="", help="request log (default STATE/requests.jsonl)")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                    help="a page setting (see README); may be repeated")
    ap.add_argument("--mp-name", default="MPTEST", help="MP machine name of new key material")
    ap.add_argument("--https-port", type=int, default=0,
                    help="the TLS port (default 0: chosen by the system)")
    args = ap.parse_args()

    write_port_file(args.port_file + ".pid", {"pid": os.getpid()})
    mp = ManagementPoint(args.state, args.log or os.path.join(args.state, "requests.jsonl"),
                         args.fault, args.mp_name,
                         dict(s.partition("=")[::2] for s in args.set))
    load_pages(mp, os.path.dirname(os.path.abspath(__file__)))

    plain = Server(("127.0.0.1", 0), make_handler(mp, "http"))
    secure = TLSServer(("127.0.0.1", args.https_port), make_handler(mp, "https"),
                       tls_contexts(mp.keys), mp)
    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1},
                                daemon=True) for s in (plain, secure)]
    for t in threads:
        t.start()

    signal.signal(signal.SIGTERM, lambda *_: mp.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: mp.stopping.set())
    write_port_file(args.port_file, {"http": plain.server_port, "https": secure.server_port,
                                     "pid": os.getpid()})
    deadline = time.monotonic() + args.time_limit
    while not mp.stopping.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            print("mpserver: time limit reached", file=sys.stderr)
            break
        mp.stopping.wait(min(left, 1.0))
    for s in (plain, secure):
        s.shutdown()
        s.server_close()
    if not mp.settle(SETTLE_LIMIT):
        print("mpserver: records still pending at the exit", file=sys.stderr)
    return 0


if __name__ == "__main__":
    socket.setdefaulttimeout(30)
    sys.exit(main())
