#!/usr/bin/env bash
# Makes the client daemon's service account where it is missing, as an
# installer does: a system user with its own group of the same name, no login
# shell and no home folder (/nonexistent). An account that is there already is
# kept as it is. Prints the account's name on standard output; what it made,
# or why it cannot, goes to standard error.
# Usage: scripts/service-account.sh [--help] [NAME]   (default wexsms: the user wexcmd switches to and cimomd's default client user)
# Exit status: 0 when the account is there; 1 when it is missing and cannot be
# made (not root, no useradd, useradd failed), or when the name is root's or
# nobody's: the daemon's rights in the object manager must not be shared with
# other services; 2 for a bad option or more than one name.
set -euo pipefail
usage() { sed -n 's/^# Usage: //p' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "service-account.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "service-account.sh: one account name at most" >&2; usage >&2; exit 2; }
name=${1:-wexsms}
PATH=$PATH:/usr/sbin:/sbin
fail() {
  echo "service-account.sh: $*" >&2
  exit 1
}

# Two callers at once (tests run in parallel) make the account once: the
# second waits here and then finds it.
exec 9<"$0"
flock 9

if ! getent passwd "$name" >/dev/null; then
  [ "$(id -u)" = 0 ] || fail "no user $name, and making it needs root"
  command -v useradd >/dev/null || fail "no user $name, and no useradd to make it (Debian package passwd)"
  # Its own group: the group of the same name when one is there, else a new one.
  if getent group "$name" >/dev/null; then group=(--gid "$name"); else group=(--user-group); fi
  useradd --system "${group[@]}" --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin --comment "wexcm client daemon" "$name" ||
    fail "useradd could not make the user $name"
  echo "made the system user $name (uid $(id -u "$name"), group $(id -gn "$name"))" >&2
fi

uid=$(id -u "$name")
[ "$uid" != 0 ] || fail "$name is uid 0; the service account must be an unprivileged user of its own"
if nobody=$(id -u nobody 2>/dev/null) && [ "$uid" = "$nobody" ]; then
  fail "$name is nobody's uid $uid, which other services share; the service account must be its own"
fi
echo "$name"
