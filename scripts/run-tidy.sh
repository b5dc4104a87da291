#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the sources under src/, using the compile
# commands of a configured build.
# Usage: scripts/run-tidy.sh [--since REF] [--budget SECONDS] [build-dir]
#   (no option)     every source: the whole check
#   --since REF     the sources changed since the commit REF (scripts/changed-sources.sh: committed
#                   or not, and the sources of the changed headers), every one of them whatever
#                   the budget; all sources when .clang-tidy changed since REF
#   --budget S      beyond those (without --since: of all), the sources in the order of their
#                   last change, newest first, starting no new one after S seconds; the ones
#                   left unchecked are counted in the closing line; with --since, none is
#                   started once a finding failed the check
#   WEXCM_TIDY_JOBS how many clang-tidy run at once (default: one a core)
# Any finding fails (exit 1); the full output is in <build-dir>/clang-tidy.log.
# A source found clean is not checked again while nothing clang-tidy reads has changed: the
# result cache (WEXCM_TIDY_CACHE, default the compiler cache's folder with "-clang-tidy" added,
# outside the tree; "off" for none) keeps one empty file per clean check, named by a digest of
# the preprocessed source with its comments (every header it includes, NOLINT comments
# included), its compile command, .clang-tidy and clang-tidy's version, the tree's folder left
# out so that every checkout of the tree shares it. Findings are never kept: a source with
# findings is checked every time.
set -euo pipefail
usage() { sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; }
here=$(cd "$(dirname "$0")/.." && pwd)
since=""
budget=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --since) since=$2; shift 2 ;;
    --budget) budget=$2; shift 2 ;;
    -*) echo "run-tidy: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-"$here/build"}
jobs=${WEXCM_TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ -f "$build/compile_commands.json" ] || {
  echo "no compile_commands.json in $build: configure the build first" >&2
  exit 1
}

# The sources of the build under src/: with --since, the changed ones first (scripts/
# changed-sources.sh), flagged 1: each is checked whatever the budget; then, unless --since came
# without --budget, the others, flagged 0; each part newest change first (one pass over the
# history; a file never committed counts as newest). A unity build compiles batches of sources:
# each source of a batch is checked alone, with its batch's command, from a compile database of
# single sources.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/gate"
if [ -n "$since" ]; then
  "$here/scripts/changed-sources.sh" "$since" >"$work/gate"
  # A check added or changed concerns every source.
  git -C "$here" diff --quiet "$since" -- .clang-tidy || : >"$work/gate.all"
fi
python3 - "$build/compile_commands.json" "$here" "$since" "$budget" "$work/compile_commands.json" \
  "$work" >"$work/files" <<'PY'
import json, os, re, shlex, subprocess, sys
commands, top, since, budget, single, work = sys.argv[1:7]
entries = []
for e in json.load(open(commands)):
    if "/Unity/unity_" not in e["file"]:
        entries.append(e)
        continue
    batch = open(e["file"]).read()
    for source in re.findall(r'^#include "([^"]+)"', batch, re.M):
        one = dict(e)
        one["file"] = source
        one["command"] = e["command"].replace(e["file"], source)
        entries.append(one)
json.dump(entries, open(single, "w"), indent=1)
sources = sorted({os.path.realpath(e["file"]) for e in entries
                  if os.path.realpath(e["file"]).startswith(os.path.join(top, "src") + "/")})
def git(*args):
    return subprocess.run(["git", "-C", top, *args], capture_output=True, text=True,
                          check=True).stdout
changed_at = {}
stamp = None
for line in git("log", "--format=@%ct", "--name-only", "--", "src").splitlines():
    if line.startswith("@"):
        stamp = int(line[1:])
    elif line:
        changed_at.setdefault(os.path.join(top, line), stamp)
newest = max(changed_at.values(), default=0) + 1
for line in git("status", "--porcelain", "--", "src").splitlines():
    changed_at[os.path.join(top, line[3:].split(" -> ")[-1])] = newest
def when(path):
    header = os.path.splitext(path)[0] + ".h"
    return max(changed_at.get(path, newest), changed_at.get(header, 0))
gate = set()
if since and os.path.exists(os.path.join(work, "gate.all")):
    gate = set(sources)
elif since:
    gate = {os.path.realpath(os.path.join(top, l.rstrip("\n"))) for l in open(os.path.join(work, "gate"))}
    gate &= set(sources)
rest = [] if since and not budget else set(sources) - gate
newest_first = lambda s: (-when(s), s)
order = [(1, s) for s in sorted(gate, key=newest_first)]
order += [(0, s) for s in sorted(rest, key=newest_first)]
# For the result cache: each source's preprocessing command (its compile command with -E -C
# for -c and no outputs), NUL-separated, in pre.<n>, and its folder in dir.<n>.
by_file = {os.path.realpath(e["file"]): e for e in entries}
for n, (must, s) in enumerate(order, 1):
    e = by_file[s]
    argv = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
    if os.path.basename(argv[0]) == "ccache":
        argv = argv[1:]
    pre, skip = [], False
    for a in argv:
        if skip:
            skip = False
        elif a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif a not in ("-c", "-MD", "-MMD"):
            pre.append(a)
    pre[1:1] = ["-E", "-C"]
    with open(os.path.join(work, "pre.%d" % n), "w") as f:
        f.write("\0".join(pre))
    with open(os.path.join(work, "dir.%d" % n), "w") as f:
        f.write(e["directory"])
    print("%d\t%s" % (must, s))
PY
total=$(wc -l <"$work/files")
changed=$(grep -c '^1' "$work/files" || true)
deadline=""
[ -n "$budget" ] && deadline=$(($(date +%s) + budget))

cache=${WEXCM_TIDY_CACHE:-}
if [ -z "$cache" ] && command -v ccache >/dev/null; then
  cache="$(ccache -k cache_dir)-clang-tidy"
fi
[ "$cache" = off ] && cache=""
[ -n "$cache" ] && mkdir -p "$cache"
version=$(clang-tidy --version 2>&1)
config=$(cat "$here/.clang-tidy")

# One clang-tidy per source, $jobs at a time; each one's output goes to its own file, joined
# in order at the end.
export build work deadline cache version config here since
n=0
while read -r f; do
  n=$((n + 1))
  printf '%s\t%s\n' "$n" "$f"
done <"$work/files" |
  xargs -P "$jobs" -L 1 -d '\n' bash -c '
    n=${0%%	*}; rest=${0#*	}; must=${rest%%	*}; f=${rest#*	}
    # Beyond the changed sources: none is started after the deadline, nor once a finding
    # failed the check.
    if [ "$must" = 0 ] && { { [ -n "$since" ] && [ -n "$(find "$work" -name "failed.*" -print -quit)" ]; } ||
      { [ -n "$deadline" ] && [ "$(date +%s)" -ge "$deadline" ]; }; }; then
      echo "$f" >"$work/skipped.$n"; exit 0
    fi
    key=""
    if [ -n "$cache" ]; then
      mapfile -d "" -t pre <"$work/pre.$n"
      key=$( { printf "%s\n%s\n%s\n" "$version" "$config" "${f#"$here"}"
               printf "%s\n" "${pre[@]}"
               (cd "$(cat "$work/dir.$n")" && "${pre[@]}" 2>/dev/null) ||
                 echo "unpreprocessed $$ $RANDOM"
             } | sed "s|$here|@TREE@|g" | sha256sum | cut -d" " -f1)
      if [ -e "$cache/$key" ]; then
        : >"$work/cached.$n"; exit 0
      fi
    fi
    if clang-tidy -p "$work" --quiet --extra-arg=-Wno-unknown-warning-option "$f" \
      >"$work/out.$n" 2>&1; then
      if [ -n "$key" ]; then : >"$cache/$key"; fi
    else
      echo "$f" >"$work/failed.$n"
    fi'

: >"$build/clang-tidy.log"
for i in $(seq "$total"); do
  [ -f "$work/out.$i" ] && cat "$work/out.$i" >>"$build/clang-tidy.log"
done
checked=$(find "$work" -name 'out.*' | wc -l)
skipped=$(find "$work" -name 'skipped.*' | wc -l)
cached=$(find "$work" -name 'cached.*' | wc -l)
if [ -n "$(find "$work" -name 'failed.*' -print -quit)" ]; then
  grep -E "(error|warning): " "$build/clang-tidy.log" | sort -u >&2 || true
  cat "$work"/failed.* | sed 's/^/clang-tidy failed on /' >&2
  echo "clang-tidy: findings in $(find "$work" -name 'failed.*' | wc -l) of the $checked sources checked, of $total (full output in $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: clean, $checked of $total sources checked, $cached found clean before${since:+ (every one of the $changed changed since $since among them)}${budget:+, $skipped left for lack of time}"
