#!/usr/bin/env bash
# Compiles the system's class definitions into the object manager's
# repository, each file into its namespaces, as an installation does. The
# demo and the end-to-end tests use it, so the list lives here alone.
# Usage: scripts/install-schema.sh MOFCOMP SCHEMA_DIR   (MOFCOMP: the mofcomp program; SCHEMA_DIR: the installed share/wexcm/schema)
# (WEXCM_ROOT, when set, places the repository as for cimomd.)
# Exit status: 0 when every file compiled; 2 for bad usage; else mofcomp's.
set -euo pipefail
usage() { sed -n 's/^# Usage: //p' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "install-schema.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 2 ] || { echo "install-schema.sh: MOFCOMP and SCHEMA_DIR are needed" >&2; usage >&2; exit 2; }
mofcomp=$1
schema=$2
command -v "$mofcomp" >/dev/null || { echo "install-schema.sh: $mofcomp is not a program" >&2; exit 2; }
[ -d "$schema" ] || { echo "install-schema.sh: $schema is not a folder" >&2; exit 2; }
base_mof=("$schema/cim/qualifiers.mof" "$schema/cim/indications.mof" "$schema/cim/subscriptions.mof")
"$mofcomp" -n root/cimv2 "${base_mof[@]}" "$schema/hardware-inventory.mof"
"$mofcomp" -n kovo/provider "${base_mof[@]}" "$schema/installed-programs.mof"
"$mofcomp" -n kovo/status "${base_mof[@]}" "$schema/status.mof"
"$mofcomp" -n kovo/invagt "$schema/cim/qualifiers.mof" "$schema/inventory-agent.mof"
for ns in kovo/policy kovo/localpolicy; do
  "$mofcomp" -n "$ns" "$schema/cim/qualifiers.mof" "$schema/policy.mof"
done
"$mofcomp" -n kovo "${base_mof[@]}" "$schema/client-common.mof" \
  "$schema/kovo-sms-interface.mof" "$schema/daemon-listener.mof"
"$mofcomp" -n kovo "$schema/cim/qualifiers.mof" "$schema/client-providers.mof"
