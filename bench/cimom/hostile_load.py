#!/usr/bin/env python3
"""What hostile callers cost the daemon's own calls to cimomd.

Starts cimomd on a temporary root (the TCP port for the read-only user
"tools", the unix socket open to the client user nobody) and times root's
plain calls on the socket (EnumerateClassNames of root/cimv2, each on a new
connection, one every 20 ms) in phases that alternate without and with an
attack, ROUNDS times for each attack, in one run:

  nesting-tcp / nesting-socket     4 connections at a time send instances
                                   embedded in the texts of one another
                                   (70 texts of 20 levels, 5,600 levels in
                                   all) as a CreateInstance whose headers
                                   name a GetInstance
  chunks-tcp / chunks-socket       16 connections send bodies of 1-byte
                                   chunks (20,000 a body)
  extensions-tcp                   4 connections send chunks of 1 byte with
                                   1,000-byte chunk extensions
  mismatch-tcp / mismatch-socket   8 connections send 15 MiB CreateInstance
                                   bodies whose headers name a read
  trickle-socket                   200 connections of nobody each send an
                                   8 MiB request at 16 KiB/s

The TCP attacks come from the TCP user (its credentials), the socket ones
from nobody. For each phase it prints the calls' median, 90th percentile
and largest time, the calls that failed, cimomd's resident memory at the
end of the phase and its peak, and, for an attack, its median against the
median of the phase without attack before it (the target: at most 3x); the
peak is that of the attack's phase alone (reset at its start). The
load average and the core count come first and last.

Usage (as root): bench/cimom/hostile_load.py [BUILD] [--seconds S] [--rounds R]
                 [--attacks a,b,...]
Run by hand, not by CI. Nothing is installed; the daemon is stopped and its
root removed at the end.
"""
import argparse
import base64
import os
import pwd
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))


def load():
    with open("/proc/loadavg") as f:
        return "load %s, %d cores" % (" ".join(f.read().split()[:3]), os.cpu_count())


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Daemon:
    def __init__(self, build):
        self.cimomd = os.path.join(build, "src/platform/cimom/cimomd")
        mofcomp = os.path.join(build, "src/platform/cimom/mofcomp")
        for tool in (self.cimomd, mofcomp):
            if not os.access(tool, os.X_OK):
                sys.exit("needs %s (build it first)" % tool)
        self.root = tempfile.mkdtemp(prefix="hostile-load.")
        os.chmod(self.root, 0o755)
        for d in ("etc", "var", "run", "providers"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(os.path.join(self.root, "run"), 0o755)
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        password = os.urandom(12).hex()
        self.auth = "Authorization: Basic %s\r\n" % base64.b64encode(
            ("tools:" + password).encode()).decode()
        self.socket_path = os.path.join(self.root, "run/cimomd.socket")
        conf = os.path.join(self.root, "etc/cimomd.conf")
        fd = os.open(conf, os.O_WRONLY | os.O_CREAT, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join([
                "cimomd.socket_path = " + self.socket_path,
                "cimomd.repository = " + os.path.join(self.root, "var/repository.db"),
                "cimomd.provider_dir = " + os.path.join(self.root, "providers"),
                "cimomd.pid_file = " + os.path.join(self.root, "run/cimomd.pid"),
                "cimomd.client_users = nobody",
                "cimomd.socket_group = nogroup",
                "cimomd.client_user_rights = read:root/cimv2",
                "cimomd.http_port = %d" % self.port,
                "cimomd.http_user = tools",
                "cimomd.http_password = " + password,
                "log.main.type = file",
                "log.main.location = " + os.path.join(self.root, "var/cimomd.log"),
                "log.main.level = info", ""]))
        schema = os.path.join(SOURCE, "schema/cim")
        subprocess.run([mofcomp, "-r", os.path.join(self.root, "var/repository.db"), "-n",
                        "root/cimv2", os.path.join(schema, "qualifiers.mof"),
                        os.path.join(schema, "indications.mof")],
                       check=True, stdout=subprocess.DEVNULL)
        env = {k: v for k, v in os.environ.items() if not k.startswith("WEXCM_")}
        out = open(os.path.join(self.root, "var/cimomd.out"), "w")
        self.proc = subprocess.Popen([self.cimomd, "-f", "-c", conf], env=env, stdout=out,
                                     stderr=subprocess.STDOUT)
        for _ in range(400):
            if os.path.exists(self.socket_path):
                break
            time.sleep(0.05)
        else:
            self.stop()
            sys.exit("cimomd did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def head(d, tcp, method, length):
    h = ("POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml; "
         "charset=utf-8\r\nCIMOperation: MethodCall\r\nCIMMethod: %s\r\n"
         "CIMObject: root%%2Fcimv2\r\nConnection: close\r\n" % method)
    if tcp:
        h += d.auth
    h += ("Transfer-Encoding: chunked\r\n" if length < 0 else
          "Content-Length: %d\r\n" % length)
    return (h + "\r\n").encode()


def message(call):
    return ('<?xml version="1.0"?><CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="55" '
            'PROTOCOLVERSION="1.0"><SIMPLEREQ>%s</SIMPLEREQ></MESSAGE></CIM>' % call).encode()


def intrinsic(name, params):
    return ('<IMETHODCALL NAME="%s"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/>'
            '<NAMESPACE NAME="cimv2"/></LOCALNAMESPACEPATH>%s</IMETHODCALL>' % (name, params))


def embedded_in_texts(texts, per_text):
    def prop(value):
        return ('<PROPERTY NAME="E" TYPE="string" EmbeddedObject="instance"><VALUE>%s'
                '</VALUE></PROPERTY>' % value)
    text = ""
    for t in range(texts):
        inner = "" if t == 0 else prop("<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") +
                                       "]]>")
        instance = '<INSTANCE CLASSNAME="Test_Base">%s</INSTANCE>' % inner
        for _ in range(1, per_text):
            instance = '<INSTANCE CLASSNAME="Test_Base">%s</INSTANCE>' % prop(instance)
        text = instance
    return text


def connect(d, tcp):
    if tcp:
        s = socket.create_connection(("127.0.0.1", d.port), timeout=60)
    else:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(60)
        s.connect(d.socket_path)
    return s


def exchange(d, tcp, pieces):
    """Sends the pieces (stops at an answer or a reset) and reads the answer."""
    try:
        s = connect(d, tcp)
    except OSError as e:
        return b"connect failed: " + os.strerror(e.errno or 0).encode()
    got = b""
    try:
        for p in pieces:
            s.sendall(p)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
    except OSError:
        pass
    s.close()
    return got


def probe(d):
    body = message(intrinsic("EnumerateClassNames",
                             '<IPARAMVALUE NAME="DeepInheritance"><VALUE>TRUE</VALUE>'
                             '</IPARAMVALUE>'))
    started = time.monotonic()
    answer = exchange(d, False, [head(d, False, "EnumerateClassNames", len(body)) + body])
    if not answer.startswith(b"HTTP/1.1 200") or b"<ERROR" in answer:
        return None, (answer.split(b"\r\n", 1)[0].decode(errors="replace") or "no answer")
    return time.monotonic() - started, None


# ---- the attacks: each runs in a child process until STOP ----

def repeat(n, stop, one):
    def loop():
        while time.monotonic() < stop:
            one()
    threads = [threading.Thread(target=loop, daemon=True) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def attack_nesting(d, tcp, stop):
    body = message(intrinsic("CreateInstance", '<IPARAMVALUE NAME="NewInstance">%s'
                             '</IPARAMVALUE>' % embedded_in_texts(70, 20)))
    repeat(4, stop, lambda: exchange(d, tcp, [head(d, tcp, "GetInstance", len(body)) + body]))


def attack_chunks(d, tcp, stop):
    batch = b"1\r\nx\r\n" * 64  # one send, 64 chunks

    def pieces():
        yield head(d, tcp, "EnumerateClassNames", -1)
        for _ in range(20000 // 64):
            yield batch
        yield b"0\r\n\r\n"
    repeat(16, stop, lambda: exchange(d, tcp, pieces()))


def attack_extensions(d, tcp, stop):
    chunk = b"1;" + b"e" * 1000 + b"\r\nx\r\n"

    def pieces():
        yield head(d, tcp, "EnumerateClassNames", -1)
        for _ in range(64 * 1024):
            yield chunk
    repeat(4, stop, lambda: exchange(d, tcp, pieces()))


def attack_mismatch(d, tcp, stop):
    body = message(intrinsic("CreateInstance", '<IPARAMVALUE NAME="NewInstance"><INSTANCE '
                             'CLASSNAME="Test_Base"><PROPERTY NAME="Id" TYPE="string"><VALUE>' +
                             "x" * (15 * 1024 * 1024) +
                             "</VALUE></PROPERTY></INSTANCE></IPARAMVALUE>"))
    first = head(d, tcp, "EnumerateClassNames", len(body))

    def pieces():
        yield first
        for i in range(0, len(body), 1 << 20):
            yield body[i:i + (1 << 20)]
    repeat(8, stop, lambda: exchange(d, tcp, pieces()))


def attack_trickle(d, tcp, stop):
    first = head(d, tcp, "EnumerateInstances", 8 * 1024 * 1024)
    piece = b"x" * 320  # every 20 ms: 16 KiB/s
    conns = []

    def fill():
        while len(conns) < 200 and time.monotonic() < stop:
            try:
                s = connect(d, tcp)
                s.setblocking(False)
                s.send(first)
                conns.append(s)
            except OSError:
                time.sleep(0.01)
    fill()
    while time.monotonic() < stop:
        for s in list(conns):
            try:
                s.send(piece)
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                conns.remove(s)
        fill()  # the evicted ones come back
        time.sleep(0.02)
    for s in conns:
        s.close()


ATTACKS = {
    "nesting-tcp": (attack_nesting, True),
    "nesting-socket": (attack_nesting, False),
    "chunks-tcp": (attack_chunks, True),
    "chunks-socket": (attack_chunks, False),
    "extensions-tcp": (attack_extensions, True),
    "mismatch-tcp": (attack_mismatch, True),
    "mismatch-socket": (attack_mismatch, False),
    "trickle-socket": (attack_trickle, False),
}


def start_attack(d, name, stop):
    fn, tcp = ATTACKS[name]
    pid = os.fork()
    if pid == 0:
        try:
            if not tcp:
                nobody = pwd.getpwnam("nobody")
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
            fn(d, tcp, stop)
        finally:
            os._exit(0)
    return pid


def reset_peak(pid):
    """Starts cimomd's peak resident memory (VmHWM) afresh, so each phase has its own."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


def phase(d, seconds, attack=None):
    reset_peak(d.proc.pid)
    stop = time.monotonic() + seconds
    child = start_attack(d, attack, stop) if attack else None
    times, failed = [], {}
    while time.monotonic() < stop:
        t, why = probe(d)
        if t is None:
            failed[why] = failed.get(why, 0) + 1
        else:
            times.append(t)
        time.sleep(0.02)
    if child:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
    return times, failed


def describe(times):
    if not times:
        return "no call answered"
    q = sorted(times)
    return "median %.4f s, p90 %.4f s, max %.4f s" % (
        statistics.median(q), q[int(len(q) * 0.9)], q[-1])


def failures(failed):
    if not failed:
        return "0 failed"
    return "%d failed: %s" % (sum(failed.values()),
                              ", ".join("%d %s" % (n, w) for w, n in sorted(failed.items())))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--seconds", type=float, default=8)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--attacks", default=",".join(ATTACKS))
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root (the socket's attacks run as nobody)")
    d = Daemon(a.build)
    print(load(), flush=True)
    worst = 0.0
    try:
        for name in a.attacks.split(","):
            for r in range(a.rounds):
                base, bfail = phase(d, a.seconds)
                rss0 = status_kib(d.proc.pid, "VmRSS")
                hit, hfail = phase(d, a.seconds, name)
                rss1 = status_kib(d.proc.pid, "VmRSS")
                ratio = (statistics.median(hit) / statistics.median(base)
                         if hit and base else float("inf"))
                worst = max(worst, ratio)
                print("%-16s round %d: without: %s (%d calls, %s); with: %s (%d calls, "
                      "%s); %.1fx; RSS %d -> %d KiB, peak %d KiB%s" % (
                          name, r + 1, describe(base), len(base), failures(bfail),
                          describe(hit), len(hit), failures(hfail), ratio, rss0, rss1,
                          status_kib(d.proc.pid, "VmHWM"),
                          "" if d.proc.poll() is None else " -- cimomd is gone"), flush=True)
                if d.proc.poll() is not None:
                    return 1
    finally:
        print(load(), flush=True)
        d.stop()
    print("worst median ratio %.1fx (target 3x): %s" % (worst, "met" if worst <= 3 else
                                                         "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
