#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from the project's clang-format layout, or when a
# header opens an anonymous namespace (every source including it would get its own copy of
# those names: the fault GCC's -Wsubobject-linkage reports, which the unity build turns off).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
anonymous=$(git ls-files -z -- '*.h' | xargs -0 grep -lE '^\s*namespace\s*(\{|$)' || true)
if [ -n "$anonymous" ]; then
  echo "an anonymous namespace in a header:" >&2
  echo "$anonymous" >&2
  exit 1
fi
echo "layout: clean"
