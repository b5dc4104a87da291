#!/usr/bin/env bash
# Calls a method of the central provider (Orvane_KovoSMSInterface in "kovo")
# over the object manager's unix socket and prints its return value and the
# ErrorMessage it handed back.
# Usage: scripts/cim-invoke.sh SOCKET METHOD [NAME VALUE]...
set -euo pipefail
socket=$1
method=$2
shift 2

params=""
while [ $# -ge 2 ]; do
  params+="<PARAMVALUE NAME=\"$1\"><VALUE>$2</VALUE></PARAMVALUE>"
  shift 2
done
request="<?xml version=\"1.0\" encoding=\"utf-8\"?>
<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>
<METHODCALL NAME=\"$method\"><LOCALCLASSPATH><LOCALNAMESPACEPATH><NAMESPACE NAME=\"kovo\"/></LOCALNAMESPACEPATH>
<CLASSNAME NAME=\"Orvane_KovoSMSInterface\"/></LOCALCLASSPATH>$params</METHODCALL></SIMPLEREQ></MESSAGE></CIM>"
curl -sS --max-time 120 --unix-socket "$socket" -X POST http://localhost/cimom \
  -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall' \
  -H "CIMMethod: $method" -H 'CIMObject: kovo:Orvane_KovoSMSInterface' --data-binary "$request" \
  | /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
doc = ET.fromstring(sys.stdin.read())
err = doc.find(".//ERROR")
if err is not None:
  print("   error:", err.get("CODE"), err.get("DESCRIPTION")); sys.exit(0)
ret = doc.find(".//RETURNVALUE/VALUE")
print("   returned:", ret.text if ret is not None else "")
for p in doc.findall(".//PARAMVALUE"):
  v = p.find("VALUE")
  if p.get("NAME") == "ErrorMessage" and v is not None and v.text:
      print("   ErrorMessage:", v.text)'
