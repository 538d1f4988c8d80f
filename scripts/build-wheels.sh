#!/usr/bin/env bash
# Builds a wheel of the java package for each Python that BUILD was built
# for, offline, into BUILD/wheels.   scripts/build-wheels.sh BUILD
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
mkdir -p "$build/wheels"
for python in $(sed -n 's/^PELSOR_WHEEL_PYTHONS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' '); do
  PELSOR_BUILD=$build "$python" -m pip wheel --no-index --no-build-isolation --no-deps -q -w "$build/wheels" .
done
ls "$build/wheels"
