#!/usr/bin/env bash
# Runs the JVM with -Xcheck:jni and the library and package of this build,
# and fails when the JVM reports any JNI misuse, even if the tests passed.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$PELSOR_JAVA" -Xcheck:jni -Xss4m \
  -Djava.library.path="$PELSOR_BUILD/lib" \
  -Dpelsor.build="$PELSOR_BUILD" -Dpelsor.source="$PELSOR_SOURCE" \
  "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -E -q "WARNING in native method|^Warning: .*JNI|FATAL ERROR in native method|^WARNING: JNI local refs: .*exceeds capacity" "$log"; then
  echo "run_java.sh: the JVM reported JNI problems (see above)" >&2
  exit 1
fi
exit "$rc"
