#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from the project's clang-format layout, or when a
# header opens an anonymous namespace (every source including it would get its own copy of
# those names: the fault GCC's -Wsubobject-linkage reports, which the unity build turns off),
# or when code under src/ reads the time other than through base/Clock.h (a second clock).
# Usage: scripts/check-layout.sh (no arguments); prints "layout: clean" or what differs, and
# exits 1 then.
set -euo pipefail
usage() { sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; }
case "${1:-}" in
  "") ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
anonymous=$(git ls-files -z -- '*.h' | xargs -0 grep -lE '^\s*namespace\s*(\{|$)' || true)
if [ -n "$anonymous" ]; then
  echo "an anonymous namespace in a header:" >&2
  echo "$anonymous" >&2
  exit 1
fi
# One clock: every read of wall or monotonic time under src/ goes through base::getClock() (time
# the system reasons about) or base::systemClock() (bounds of real waits). Allowed to read the
# machine directly: the clock itself, and the log, whose stamps are the machine's time whatever
# clock a test installs (Logger.h says why). Lines that are comments are left out.
clock_allowed='^src/platform/base/(Clock\.(cpp|h)|Logger\.cpp|LogMessagePatternFormatter\.cpp):'
second_clock=$(git ls-files -z -- 'src/*.cpp' 'src/*.h' |
  xargs -0 grep -nE '\bgettimeofday\b|(^|[^[:alnum:]_.>])time\(|\bclock_gettime\b|\b(steady|system|high_resolution)_clock::now\b|\b[A-Za-z]*Clock::now\(' |
  grep -vE "$clock_allowed" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)
if [ -n "$second_clock" ]; then
  echo "a second clock (read the time through base::getClock() or base::systemClock()):" >&2
  echo "$second_clock" >&2
  exit 1
fi
echo "layout: clean"
