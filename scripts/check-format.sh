#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it.
set -euo pipefail
clang_format=${1:-clang-format}
git ls-files -- '*.cpp' '*.h' | xargs -r "$clang_format" --dry-run --Werror
