#!/usr/bin/env bash
# Prints the sources a change since a commit touches, one path a line from the top of the tree:
# what CI always checks of a submission (.ci/run), whatever else its time allows.
# Usage: scripts/changed-sources.sh [REF | --landing]
#   Every C/C++ source (.cpp, .cc, .c) changed since the commit REF, committed or not (files
#   not yet added included, deleted ones left out); for every header changed (.h, .hpp), the
#   source next to it (Foo.cpp for Foo.h), or, for a header with none, the first source by path
#   that includes it, directly or through other headers (one under src/ when there is one), so
#   that the header's own code is compiled and checked too. Sorted, each once.
#   Without REF: since the last landing, the commit .ci/last-landing names (the tip CI last
#   passed on main), which must be an ancestor of HEAD. --landing prints that commit alone.
# Exits 1 with a message when REF is not a commit of this clone, or the last landing is not
# one of HEAD's ancestors.
set -euo pipefail
usage() { sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; }
here=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "changed-sources: $*" >&2
  exit 1
}
git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "$here is not a git clone: what changed is told by its history"
ref=""
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | --landing)
    file="$here/.ci/last-landing"
    [ -r "$file" ] || fail "no .ci/last-landing: it names the commit of the last landing"
    ref=$(tr -d '[:space:]' <"$file")
    [[ "$ref" =~ ^[0-9a-f]{7,40}$ ]] || fail ".ci/last-landing does not name a commit: '$ref'"
    # A shallow clone is deepened from its origin once, when that answers.
    if ! git -C "$here" rev-parse --verify -q "$ref^{commit}" >/dev/null &&
      [ "$(git -C "$here" rev-parse --is-shallow-repository)" = true ]; then
      echo "changed-sources: the last landing $ref is not in this shallow clone; fetching its history" >&2
      git -C "$here" fetch --quiet --unshallow >&2 || true
    fi
    git -C "$here" rev-parse --verify -q "$ref^{commit}" >/dev/null ||
      fail "the last landing $ref (.ci/last-landing) is not in this clone's history (a shallow clone? git fetch --unshallow)"
    git -C "$here" merge-base --is-ancestor "$ref" HEAD ||
      fail "the last landing $ref (.ci/last-landing) is not an ancestor of HEAD: merge it or rebase onto it"
    if [ "${1:-}" = --landing ]; then
      echo "$ref"
      exit 0
    fi
    ;;
  -*) usage >&2; exit 2 ;;
  *)
    ref=$1
    git -C "$here" rev-parse --verify -q "$ref^{commit}" >/dev/null ||
      fail "$ref is not a commit of this clone"
    ;;
esac
python3 - "$here" "$ref" <<'PY'
import os, re, subprocess, sys
top, ref = sys.argv[1:3]
def git(command, *args):  # the paths it lists, as they are (-z: unquoted)
    out = subprocess.run(["git", "-C", top, command, "-z", *args], capture_output=True,
                         text=True, check=True).stdout
    return [p for p in out.split("\0") if p]
SOURCE = (".cpp", ".cc", ".c")
HEADER = (".h", ".hpp")
names = git("diff", "--name-only", "--no-renames", ref, "--")
names += git("ls-files", "--others", "--exclude-standard")
changed = {n for n in names if os.path.isfile(os.path.join(top, n))}
files = sorted(set(git("ls-files")) | changed)
files = [f for f in files if os.path.isfile(os.path.join(top, f))]
out = {n for n in changed if n.endswith(SOURCE)}

headers = {f for f in files if f.endswith(HEADER)}
by_tail = {}  # "base/Socket.h" and "Socket.h" -> src/platform/base/Socket.h
for h in headers:
    parts = h.split("/")
    for i in range(len(parts)):
        by_tail.setdefault("/".join(parts[i:]), []).append(h)
includers = None  # header -> the files that include it, read when first needed
def includers_of(header):
    global includers
    if includers is None:
        includers = {}
        pattern = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
        for f in files:
            if not f.endswith(SOURCE + HEADER):
                continue
            with open(os.path.join(top, f), errors="replace") as text:
                for name in pattern.findall(text.read()):
                    local = os.path.normpath(os.path.join(os.path.dirname(f), name))
                    for h in [local] if local in headers else by_tail.get(name, []):
                        includers.setdefault(h, set()).add(f)
    return includers.get(header, set())

for h in sorted(n for n in changed if n.endswith(HEADER)):
    stem = os.path.splitext(h)[0]
    beside = [stem + e for e in SOURCE if os.path.isfile(os.path.join(top, stem + e))]
    if beside:
        out.update(beside)
        continue
    # The sources that include it, level by level: the nearest under src/, else the nearest.
    seen, level, found, depth = {h}, {h}, [], 0
    while level:
        depth += 1
        nxt = set()
        for x in level:
            nxt |= includers_of(x) - seen
        seen |= nxt
        found += [(not f.startswith("src/"), depth, f) for f in nxt if f.endswith(SOURCE)]
        level = {f for f in nxt if f.endswith(HEADER)}
    if found:
        out.add(min(found)[2])
for s in sorted(out):
    print(s)
PY
