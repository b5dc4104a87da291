"""An independent reader of HTTP requests for the client tests.

Serves one request on 127.0.0.1 (an ephemeral port, written to the file named
by the first argument) with Python's own HTTP server, and answers with what it
parsed: the request line, each header, and the body (each part of a multipart
body, parsed by Python's MIME parser), one per line, as text/plain.
"""
import email
import http.server
import os
import sys


class Reader(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        lines = ["%s %s %s" % (self.command, self.path, self.request_version)]
        lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/"):
            msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            for part in msg.get_payload():
                lines.append("part %s %s" % (part.get_content_type(),
                                             part.get_payload(decode=True).hex()))
        else:
            lines.append("body " + body.hex())
        out = ("\n".join(lines) + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(out)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(out)

    def __getattr__(self, name):
        # Every method the client sends ("CCM_POST", ...) is answered alike.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Reader)
server.timeout = 10
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.handle_request()
