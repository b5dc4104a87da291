#!/usr/bin/env bash
# What a caller that calls methods and hangs up costs root's method calls to
# cimomd: runs the end-to-end test that has the client user nobody call
# Test_Calculator methods from 8 threads for 30 s, hanging up on each after
# 300 ms (half of the calls wait until cancelled, half never take their
# cancel), while root calls Test_Calculator.Add on a new connection about 50
# times a second; prints root's median before and during the attack, the
# largest time and the calls that failed (the target: every call answered,
# the median during the attack at most 3x the one before), with the load
# average and the core count before and after.
#
# Usage (as root): bench/cimom/hangup_attack.sh [BUILD]   (default: build)
# Run by hand, not by CI.
set -euo pipefail
build=${1:-build}
binary="$build/tests/cimom/cimom_test"
[ -x "$binary" ] || { echo "needs $binary (configure with -DWEXCM_BUILD_TESTS=ON)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root (the attack runs as nobody)" >&2; exit 2; }
load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"; }
echo "before: $(load)"
"$binary" --gtest_filter='CimomdBounds.ACallerThatHangsUpFromEightThreadsKeepsNoneOfRootsCallsOut' |
  grep -E '^\[timing\]|^\[  (PASSED|FAILED) '
echo "after: $(load)"
