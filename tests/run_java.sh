#!/usr/bin/env bash
# Runs the JVM with -Xcheck:jni and the library and package of this build,
# and fails when the JVM reports any JNI misuse, even if the tests passed.
# The tests' threads get 4 MB stacks, unless the first argument is
# --default-stack: then the JVM's own size, where a crash that a large stack
# hides shows.
set -uo pipefail
stack=(-Xss4m)
if [ "${1:-}" = --default-stack ]; then
  stack=()
  shift
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$PELSOR_JAVA" -Xcheck:jni "${stack[@]}" \
  -Djava.library.path="$PELSOR_BUILD/lib" \
  -Dpelsor.build="$PELSOR_BUILD" -Dpelsor.source="$PELSOR_SOURCE" \
  "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -E -q "WARNING in native method|^Warning: .*JNI|FATAL ERROR in native method|^WARNING: JNI local refs: .*exceeds capacity" "$log"; then
  echo "run_java.sh: the JVM reported JNI problems (see above)" >&2
  exit 1
fi
exit "$rc"
