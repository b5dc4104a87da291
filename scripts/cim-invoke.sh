#!/usr/bin/env bash
# Calls a method of the central provider (Orvane_KovoSMSInterface in "kovo")
# over the object manager's unix socket and prints its return value and the
# ErrorMessage it handed back.
# Usage: scripts/cim-invoke.sh SOCKET METHOD [NAME VALUE]...
# Exit status: the method's return value when it is a number (0: success;
# 254 for one above 253), 0 for one that is text (a client ID) or none;
# 255 for a CIM error (a method that does not exist included) or no answer;
# 2 for bad usage.
set -euo pipefail
usage() { sed -n 's/^# Usage: //p' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "cim-invoke.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -lt 2 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "cim-invoke.sh: SOCKET, METHOD and NAME VALUE pairs are needed" >&2
  usage >&2
  exit 2
fi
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
reply=$(curl -sS --max-time 120 --unix-socket "$socket" -X POST http://localhost/cimom \
  -H 'Content-Type: application/xml; charset="utf-8"' -H 'CIMOperation: MethodCall' \
  -H "CIMMethod: $method" -H 'CIMObject: kovo:Orvane_KovoSMSInterface' --data-binary "$request") || { echo "   no answer from $socket" >&2; exit 255; }
printf '%s' "$reply" | /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
try:
  doc = ET.fromstring(sys.stdin.read())
except ET.ParseError as e:
  print("   not a CIM reply:", e); sys.exit(255)
err = doc.find(".//ERROR")
if err is not None:
  print("   error:", err.get("CODE"), err.get("DESCRIPTION")); sys.exit(255)
ret = doc.find(".//RETURNVALUE/VALUE")
print("   returned:", ret.text if ret is not None else "")
for p in doc.findall(".//PARAMVALUE"):
  v = p.find("VALUE")
  if p.get("NAME") == "ErrorMessage" and v is not None and v.text:
      # One line, as the logs write it: a line break in the text shows as \n.
      print("   ErrorMessage:", v.text.replace("\r", "\\r").replace("\n", "\\n"))
text = ret.text.strip() if ret is not None and ret.text else ""
sys.exit(0 if not text.isdigit() else min(int(text), 254))'
