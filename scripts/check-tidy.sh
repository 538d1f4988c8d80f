#!/usr/bin/env bash
# Fails when clang-tidy (with the checks of .clang-tidy) finds fault with
# java.pelsor, the shared layer or the library's exception bridge, its
# companions, its Java PyObject methods and its start-up. Usage:
# check-tidy.sh <clang-tidy> <build directory>. NDEBUG as in a release
# build, whatever the build's own type: the assertions inside CPython's
# macros would count as branches of the code using them.
# Without deprecation warnings: each source is checked once per Python built
# for, and CPython 3.8's own headers deprecate a PyTypeObject member.
set -euo pipefail
clang_tidy=${1:-clang-tidy}
build=${2:-build}
git ls-files -- 'python/java/native/*.cpp' 'runtime/exceptions/*.cpp' 'runtime/companions/*.cpp' \
  'runtime/pyobject/*.cpp' 'runtime/startup/*.cpp' 'runtime/direct/*.cpp' |
  xargs -r -P "$(nproc)" -n 4 "$clang_tidy" -p "$build" --quiet --extra-arg=-DNDEBUG \
    --extra-arg=-Wno-deprecated-declarations
