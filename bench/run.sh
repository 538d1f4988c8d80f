#!/usr/bin/env bash
# Runs the bench: makes sure the peer is installed, then runs the harness in
# one JVM with a fixed, pre-touched heap. Figures never fail the run.
#   run.sh JAVA BUILD_DIR BENCH_BUILD_DIR BENCH_SOURCE_DIR LIBJVM FLOOR_LIBRARY PYTHON [PARALLEL]
# PYTHON is the python executable the floor library was built for; the
# library starts the same one, since two libpythons in one process crash it.
# PARALLEL lists the Pythons of the parallel cases, comma-separated entries
# "3.X|python executable|parallel floor library": each gets a JVM of its own.
# BENCH_QUICK=1 shortens warm-up and rounds for a trial run; BENCH_ONLY=J1,F2
# runs only the cases named (for profiling one path); BENCH_JAVA_OPTS adds JVM
# options, such as -XX:+UnlockDiagnosticVMOptions -XX:+DumpPerfMapAtExit so
# that perf names JIT-compiled frames.
set -euo pipefail
java=$1 build=$2 bench=$3 source=$4 libjvm=$5 floor=$6 python=$7 parallel=${8:-}
peer_python=/usr/bin/python3

if ! "$peer_python" -c 'import jpype' >/dev/null 2>&1; then
  echo "bench: JPype (python3-jpype) is missing; installing it with apt-get"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-jpype; } \
      >/dev/null 2>&1; then
    echo "bench: could not install python3-jpype; the JPype figures will be n/a"
  fi
fi

# The results name the commit they measured; "-dirty" marks a tree with
# uncommitted changes, "unknown" a tree outside git.
commit=$(git -C "$source" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
if [ "$commit" != unknown ] && [ -n "$(git -C "$source" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit=$commit-dirty
fi

quick=false
[ "${BENCH_QUICK:-0}" = 1 ] && quick=true
heap=1g
# shellcheck disable=SC2086 # BENCH_JAVA_OPTS is a list of options.
exec "$java" -Xms$heap -Xmx$heap -XX:+AlwaysPreTouch -Xss4m ${BENCH_JAVA_OPTS:-} \
  -Djava.library.path="$build/lib" -Dpelsor.python="$python" \
  -Dbench.build="$build" -Dbench.dir="$bench" -Dbench.source="$source" \
  -Dbench.floor="$floor" -Dbench.parallel="$parallel" -Dbench.java="$java" -Dbench.libjvm="$libjvm" \
  -Dbench.peerPython="$peer_python" -Dbench.commit="$commit" -Dbench.quick=$quick -Dbench.only="${BENCH_ONLY:-}" \
  -cp "$build/pelsor.jar:$bench/pelsor-bench.jar:$bench/cases" \
  com.kavreen.bench.Harness
