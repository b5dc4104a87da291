#!/usr/bin/env bash
# Installs every build, run and test dependency (Debian 12), as .ci/packages
# lists them, with apt-get (through sudo when not run as root). Idempotent.
# Usage: scripts/install-deps.sh
set -euo pipefail
usage() { sed -n 's/^# Usage: //p' "$0"; }
case "${1:-}" in
  "") ;;
  -h | --help) usage; exit 0 ;;
  *) echo "install-deps.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2046
$sudo apt-get install -y -q --no-install-recommends $(grep -v '^#' "$here/.ci/packages")
