#!/usr/bin/env bash
# The resident memory of a JVM that makes and drops CALLS PyObjects (10
# million by default) with the default heap, with and without
# -XX:+DisableExplicitGC. Usage: handles_rss.sh <build> [calls].
set -euo pipefail
build=${1:-build}
calls=${2:-10000000}
here=$(cd "$(dirname "$0")" && pwd)
java=${PELSOR_JAVA:-java}
for options in "" "-XX:+DisableExplicitGC"; do
  # shellcheck disable=SC2086
  "$java" $options -Djava.library.path="$build/lib" -cp "$build/pelsor.jar" \
    "$here/HandlesRss.java" "$build/python" "$calls"
done
