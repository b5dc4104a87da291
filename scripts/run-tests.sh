#!/usr/bin/env bash
# Configures, builds and runs every test.
# Usage: scripts/run-tests.sh [--sanitize] [--no-bench] [--no-unity] [--exclude REGEX]
#                             [--compile-only LIST | --build-only] [build-dir]
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer (default folder
# build-sanitize), at -O1 with line tables (what the checks need, built faster).
# --no-bench leaves the benchmark programs out of the build. --no-unity compiles every source
# alone (the unity build's batches are the default: CMakeLists.txt). --exclude skips the tests whose
# names match REGEX (ctest -E). Prints a closing line "N passed, N failed"; exits non-zero on
# any failure.
# --compile-only LIST (with --no-unity) compiles only the sources LIST names (a file, one path a
# line from the top of the tree, such as scripts/changed-sources.sh prints; the ones the build
# does not compile are named and passed over), each alone with the build's own command and
# warnings (without debug information), nothing else first, and runs no test; exits non-zero
# when one fails to compile.
# --build-only configures and builds, and runs no test.
set -uo pipefail
usage() { sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; }
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=OFF
bench=ON
unity=ON
exclude=""
only=""
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --sanitize) sanitize=ON; shift ;;
    --no-bench) bench=OFF; shift ;;
    --no-unity) unity=OFF; shift ;;
    --exclude) exclude=$2; shift 2 ;;
    --compile-only) only=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -*) echo "run-tests: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ -n "$only" ]; then
  [ "$unity" = OFF ] || { echo "run-tests: --compile-only needs --no-unity" >&2; exit 2; }
  [ -r "$only" ] || { echo "run-tests: cannot read $only" >&2; exit 2; }
  only=$(cd "$(dirname "$only")" && pwd)/$(basename "$only")
fi
default_build="$here/build"
[ "$sanitize" = ON ] && default_build="$here/build-sanitize"
build=${1:-"$default_build"}
jobs=$(nproc 2>/dev/null || echo 2)
# The compiler cache (when ccache is installed) keys sources by their paths below the tree, not
# by the tree's own folder, so that another checkout of the same sources on this machine finds
# them (debug information then names the folders relative to the build).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Tests at once: one a core unless WEXCM_TEST_JOBS says otherwise.
tests_jobs=${WEXCM_TEST_JOBS:-$jobs}
if [ "$sanitize" = ON ]; then
  # Every finding fails its test; leaks count too.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

flags=()
[ "$sanitize" = ON ] && flags+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEXCM_SANITIZE="$sanitize" -DWEXCM_BUILD_TESTS=ON -DWEXCM_BUILD_BENCH="$bench" \
  -DWEXCM_UNITY_BUILD="$unity" "${flags[@]}" ||
  exit 1
if [ -n "$only" ]; then
  # Each listed source compiled alone by its own command from the compile database (every
  # source alone, --no-unity), the compiler cache's launcher included: not through the build's
  # targets, whose objects wait for every program and plug-in their tests run (a changed test
  # source would build the product first). Without debug information (-g0 last): the warnings,
  # the optimiser's included, are the same; the objects are only checked, never linked.
  launcher=$(sed -n 's/^CCACHE_PROGRAM:FILEPATH=//p' "$build/CMakeCache.txt" | grep -v NOTFOUND)
  python3 - "$build/compile_commands.json" "$here" "$only" "$jobs" "$launcher" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
commands, top, listed, jobs, launcher = sys.argv[1:6]
entries = {}
for e in json.load(open(commands)):
    entries[os.path.realpath(os.path.join(e["directory"], e["file"]))] = e
todo = []
for line in open(listed):
    name = line.strip()
    if not name:
        continue
    e = entries.get(os.path.realpath(os.path.join(top, name)))
    if e is None:
        print("not compiled by this build, passed over: " + name, file=sys.stderr)
        continue
    argv = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
    out = e.get("output") or argv[argv.index("-o") + 1]
    os.makedirs(os.path.dirname(os.path.join(e["directory"], out)), exist_ok=True)
    todo.append((name, e["directory"], ([launcher] if launcher else []) + argv + ["-g0"]))
def compile_one(job):
    name, folder, argv = job
    done = subprocess.run(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    return name, done.returncode, done.stdout
failed = 0
with ThreadPoolExecutor(max(1, int(jobs))) as pool:
    for name, status, output in pool.map(compile_one, todo):
        print(("FAILED: " if status else "compiled alone: ") + name, flush=True)
        if output:
            print(output, end="", flush=True)
        failed += status != 0
print(f"compiled {len(todo)} sources alone, {failed} failed")
sys.exit(1 if failed else 0)
PY
  exit
fi
cmake --build "$build" -j "$jobs" || exit 1
[ "$build_only" = 1 ] && exit 0

log="$build/ctest-output.log"
select=()
[ -n "$exclude" ] && select=(-E "$exclude")
ctest --test-dir "$build" -j "$tests_jobs" --output-on-failure --timeout 300 "${select[@]}" 2>&1 |
  tee "$log"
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
