#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from the project's clang-format layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "layout: clean"
