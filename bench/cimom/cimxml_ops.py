#!/usr/bin/env python3
"""CreateInstance or DeleteInstance of Bench_Item instances over CIM-XML.

The class may be another of the same properties (--class).

Sends COUNT requests on one kept-alive HTTP connection, each naming the
instance "item-<prefix>-<n>" for n from 0, and prints one line a request:
"<milliseconds> <HTTP status> <CIM error code or 0>". The credentials, if
any, are read from the file given with --user-file ("user:password", the
same form as a curl -K "user = ..." line's value), never from the command
line.

Usage: cimxml_ops.py URL NAMESPACE create|delete PREFIX COUNT [--user-file F] [--class C]
"""
import argparse
import base64
import http.client
import re
import sys
import time
import urllib.parse

ERROR = re.compile(rb'<ERROR\s+CODE="(\d+)"')


def body(ns, method, param):
    path = "".join('<NAMESPACE NAME="%s"/>' % part for part in ns.split("/"))
    return ('<?xml version="1.0" encoding="utf-8" ?><CIM CIMVERSION="2.0" DTDVERSION="2.0">'
            '<MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ>'
            '<IMETHODCALL NAME="%s"><LOCALNAMESPACEPATH>%s</LOCALNAMESPACEPATH>%s'
            '</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>' % (method, path, param)).encode()


def create_param(cls, ident, n):
    return ('<IPARAMVALUE NAME="NewInstance"><INSTANCE CLASSNAME="%s">'
            '<PROPERTY NAME="Id" TYPE="string"><VALUE>%s</VALUE></PROPERTY>'
            '<PROPERTY NAME="Count" TYPE="uint32"><VALUE>%d</VALUE></PROPERTY>'
            '<PROPERTY NAME="Note" TYPE="string"><VALUE>a note of some length for item %d'
            '</VALUE></PROPERTY></INSTANCE></IPARAMVALUE>' % (cls, ident, n, n))


def delete_param(cls, ident):
    return ('<IPARAMVALUE NAME="InstanceName"><INSTANCENAME CLASSNAME="%s">'
            '<KEYBINDING NAME="Id"><KEYVALUE VALUETYPE="string">%s</KEYVALUE></KEYBINDING>'
            '</INSTANCENAME></IPARAMVALUE>' % (cls, ident))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("url")
    ap.add_argument("ns")
    ap.add_argument("op", choices=["create", "delete"])
    ap.add_argument("prefix")
    ap.add_argument("count", type=int)
    ap.add_argument("--user-file")
    ap.add_argument("--class", dest="cls", default="Bench_Item")
    a = ap.parse_args()
    url = urllib.parse.urlsplit(a.url)
    headers = {"Content-Type": 'application/xml; charset="utf-8"',
               "CIMOperation": "MethodCall",
               "CIMObject": urllib.parse.quote(a.ns, safe="")}
    if a.user_file:
        with open(a.user_file) as f:
            cred = f.read().strip()
        headers["Authorization"] = "Basic " + base64.b64encode(cred.encode()).decode()
    method = "CreateInstance" if a.op == "create" else "DeleteInstance"
    headers["CIMMethod"] = method
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    out = []
    for n in range(a.count):
        ident = "item-%s-%06d" % (a.prefix, n)
        param = create_param(a.cls, ident, n) if a.op == "create" else delete_param(a.cls, ident)
        data = body(a.ns, method, param)
        start = time.perf_counter()
        conn.request("POST", url.path or "/cimom", data, headers)
        reply = conn.getresponse()
        text = reply.read()
        took = (time.perf_counter() - start) * 1000.0
        m = ERROR.search(text)
        out.append("%.3f %d %s" % (took, reply.status, m.group(1).decode() if m else "0"))
    conn.close()
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
