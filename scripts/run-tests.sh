#!/usr/bin/env bash
# Configures, builds and runs every test. Usage: scripts/run-tests.sh [--sanitize] [build-dir]
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer (default folder
# build-sanitize). Prints a closing line "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  shift
fi
default_build="$here/build"
[ "$sanitize" = ON ] && default_build="$here/build-sanitize"
build=${1:-"$default_build"}
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$sanitize" = ON ]; then
  # Every finding fails its test; leaks count too.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEXCM_SANITIZE="$sanitize" || exit 1
cmake --build "$build" -j "$jobs" || exit 1

log="$build/ctest-output.log"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
total=$(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/p' <<<"$summary")
failed=$(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/p' <<<"$summary")
total=${total:-0}; failed=${failed:-0}
echo "$((total - failed)) passed, $failed failed"
if [ "$total" = 0 ]; then
  echo "no tests ran" >&2
  exit 1
fi
exit "$status"
