#!/usr/bin/env bash
# The gate's verdict on a tree holds whatever the result cache and the time budget: a finding in
# a source changed since the last landing fails scripts/run-tidy.sh --since with a cold and with
# a warm cache and a budget of nothing, also when it sits in a header without a source of its
# own; a changed .clang-tidy has every source checked; and the last landing must be an ancestor.
# Runs the real scripts, git and clang-tidy on a small tree of its own.
# Usage: gate_test.sh SOURCE-TREE
set -uo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
failures=0
check() {  # check NAME EXPECTED-STATUS PATTERN COMMAND...: the status, and PATTERN in its output
  local name=$1 want=$2 pattern=$3
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" != "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAILED: $name: exit $status (want $want), output without /$pattern/:" >&2
    sed 's/^/  | /' <<<"$out" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}
tidy() { "$tree/scripts/run-tidy.sh" "$@" "$tree/build"; }

mkdir -p "$tree/scripts" "$tree/.ci" "$tree/src/lib" "$tree/build"
cp "$top/scripts/run-tidy.sh" "$top/scripts/changed-sources.sh" "$tree/scripts/"
cp "$top/.clang-tidy" "$tree/"
cat >"$tree/src/lib/Copy.h" <<'EOF'
#include <string>
#include <string_view>
std::string copyOf(std::string_view s);
EOF
cat >"$tree/src/lib/Copy.cpp" <<'EOF'
#include "Copy.h"
std::string copyOf(std::string_view s)
{
    std::string r(s);
    return r;
}
EOF
cat >"$tree/src/lib/Twice.h" <<'EOF'
#include <string>
inline std::string twice(const std::string& s)
{
    std::string r = s + s;
    return r;
}
EOF
cat >"$tree/src/lib/Use.cpp" <<'EOF'
#include "Twice.h"
std::string useTwice() { return twice("a"); }
EOF
cat >"$tree/src/lib/Old.cpp" <<'EOF'
#include <string>
std::string old(const std::string& s)
{
    std::string r = s;
    return r;
}
EOF
python3 - "$tree" <<'PY'
import json, sys
tree = sys.argv[1]
json.dump([{"directory": tree + "/build", "file": "%s/src/lib/%s.cpp" % (tree, n),
            "command": "c++ -std=c++20 -I%s/src/lib -o %s.o -c %s/src/lib/%s.cpp" % (tree, n, tree, n)}
           for n in ("Copy", "Use", "Old")], open(tree + "/build/compile_commands.json", "w"))
PY
# A finding planted in place of the clean line: a const local returned by value, not moved.
plant() { sed -i 's/^    std::string r\(.*\);$/    const std::string r\1;/' "$tree/src/lib/$1"; }
unplant() { git -C "$tree" checkout -q -- "src/lib/$1"; }
{
  git -C "$tree" init -q
  git -C "$tree" config user.email gate@test
  git -C "$tree" config user.name gate
  git -C "$tree" add -A
  git -C "$tree" commit -qm landed
} || exit 1
git -C "$tree" rev-parse HEAD >"$tree/.ci/last-landing"
git -C "$tree" add -A && git -C "$tree" commit -qm "the landing recorded"
landed=$(cat "$tree/.ci/last-landing")
export WEXCM_TIDY_JOBS=2
warm=$work/warm
cold=$work/cold

check "the landing is an ancestor" 0 "^$landed\$" "$tree/scripts/changed-sources.sh" --landing
WEXCM_TIDY_CACHE=$warm check "a clean tree passes, every source checked" 0 "clean, 3 of 3" tidy
plant Copy.cpp
check "the changed source listed" 0 "^src/lib/Copy.cpp\$" "$tree/scripts/changed-sources.sh"
WEXCM_TIDY_CACHE=$warm check "a finding with a warm cache and no budget" 1 \
  "Copy.cpp:.*performance-no-automatic-move" tidy --since "$landed" --budget 0
WEXCM_TIDY_CACHE=$cold check "a finding with a cold cache and no budget" 1 \
  "Copy.cpp:.*performance-no-automatic-move" tidy --since "$landed" --budget 0
WEXCM_TIDY_CACHE=off check "a finding with the cache off" 1 "Copy.cpp:" tidy --since "$landed"
unplant Copy.cpp
plant Twice.h
WEXCM_TIDY_CACHE=$warm check "a finding in a header without a source of its own" 1 \
  "Twice.h:.*performance-no-automatic-move" tidy --since "$landed" --budget 0
unplant Twice.h
plant Old.cpp
git -C "$tree" commit -qam "a finding before the next landing"
git -C "$tree" rev-parse HEAD >"$tree/.ci/last-landing"
WEXCM_TIDY_CACHE=$warm check "an unchanged source is checked within the budget only" 0 \
  "clean, 0 of 3.*, 3 left for lack of time" tidy --since "$(cat "$tree/.ci/last-landing")" --budget 0
echo "# another check's word" >>"$tree/.clang-tidy"
WEXCM_TIDY_CACHE=$warm check "a changed .clang-tidy has every source checked" 1 "Old.cpp:" \
  tidy --since "$(cat "$tree/.ci/last-landing")" --budget 0
git -C "$tree" checkout -q -- .clang-tidy

git -C "$tree" commit-tree -p "$landed" -m "not on main" "$landed^{tree}" >"$tree/.ci/last-landing"
check "a landing that is not an ancestor" 1 "is not an ancestor of HEAD" \
  "$tree/scripts/changed-sources.sh" --landing
echo 0123456789abcdef0123456789abcdef01234567 >"$tree/.ci/last-landing"
check "a landing not in the history" 1 "not in this clone's history" \
  "$tree/scripts/changed-sources.sh" --landing
echo "main" >"$tree/.ci/last-landing"
check "a landing that is no commit's name" 1 "does not name a commit" \
  "$tree/scripts/changed-sources.sh" --landing

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
