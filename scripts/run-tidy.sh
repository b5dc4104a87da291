#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source under src/, using the
# compile commands of a configured build. Usage: scripts/run-tidy.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build/compile_commands.json" ] || {
  echo "no compile_commands.json in $build: configure the build first" >&2
  exit 1
}
run-clang-tidy -p "$build" -j "$jobs" -quiet "$here/src/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(error|warning): " "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy: findings (full output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
