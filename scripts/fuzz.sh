#!/usr/bin/env bash
# Runs the fuzzers for DURATION seconds each, side by side: the Java side,
# the Python side (both in a JVM under -Xcheck:jni, as the short runs of
# `make test` do) and the libFuzzer target of the UTF-16 conversion.
#
#   SEED      the seed (default: from the clock, printed)
#   DURATION  seconds per side (default 60)
#   SANITIZE  1: the ASan+UBSan build
#   PYTHON    a python executable (default: the reference 3.8 of the build)
#   SIDE      java, python, native or all (default)
#   CASE      run only this case of SEED (java or python), to reproduce it
#
# Each side's output goes to <build>/fuzz-<side>.log; a failure prints its
# seed and case, and a crash the case that was under way.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seed=${SEED:-$(date +%s)}
duration=${DURATION:-60}
side=${SIDE:-all}
python=${PYTHON:-}
jobs=${JOBS:-4}

# The build of `make test` (or `make test-sanitize`), or one of PYTHON alone.
flags=()
build=$here/build
if [ "${SANITIZE:-0}" = 1 ]; then
  build=$here/build-sanitize
  flags+=(-DCMAKE_BUILD_TYPE=Debug -DPELSOR_SANITIZE=ON)
fi
if [ -n "$python" ]; then
  tag=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])') || exit 1
  build=$build-fuzz-$tag
  flags+=(-DPELSOR_PYTHONS="$python")
fi
"$here/scripts/setup.sh" || exit 1
cmake -S "$here" -B "$build" "${flags[@]}" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" >/dev/null || { cmake --build "$build" -j 1; exit 1; }

# The command and environment of the short run's test, with this run's options.
test_command() { # test_command <side>
  ctest --test-dir "$build" -R "^fuzz_$1-" --show-only=json-v1 | python3 -c '
import json, shlex, sys
tests = json.load(sys.stdin)["tests"]
test = tests[0]
env = next(p["value"] for p in test["properties"] if p["name"] == "ENVIRONMENT")
cmd = test["command"]
cut = cmd.index("--seed")
print(" ".join(shlex.quote(x) for x in ["env"] + env + cmd[:cut]))'
}

run_side() { # run_side <side>
  local log=$build/fuzz-$1.log progress=$build/fuzz-$1.progress
  rm -f "$progress"
  if [ "$1" = native ]; then
    cmake --build "$build" --target utf16_fuzzer >/dev/null || return 1
    mkdir -p "$build/fuzz-utf16-corpus"
    "$build/utf16-fuzzer" -seed="$((seed % 2147483647))" -max_total_time="$duration" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-utf16-" \
      "$build/fuzz-utf16-corpus" >"$log" 2>&1
    local rc=$?
    grep -E "^stat::number_of_executed_units" "$log" | sed "s/^/fuzz native: /"
    [ $rc -eq 0 ] || { tail -n 40 "$log"; echo "fuzz native: failed (seed $seed), see $log"; }
    return $rc
  fi
  local command
  command=$(test_command "$1") || return 1
  local options="--seed $seed --progress $progress"
  if [ -n "${CASE:-}" ]; then
    options+=" --case $CASE"
  else
    options+=" --seconds $duration"
  fi
  eval "$command $options" >"$log" 2>&1
  local rc=$?
  grep -a -E "^fuzz $1:" "$log"
  if [ $rc -ne 0 ]; then
    grep -a -E -A40 "^FAIL|ERROR: AddressSanitizer|runtime error:|JNI problems|A fatal error|Fatal Python" "$log" | head -n 200
    if [ -s "$progress" ] && ! grep -a -q "^fuzz $1:" "$log"; then
      read -r s sd c <"$progress"
      echo "fuzz $1: the process ended (status $rc) in case $c of seed $sd;" \
           "reproduce: make fuzz SIDE=$s SEED=$sd CASE=$c${PYTHON:+ PYTHON=$PYTHON}${SANITIZE:+ SANITIZE=$SANITIZE}"
    fi
    echo "fuzz $1: failed, see $log"
  fi
  return $rc
}

echo "fuzz: seed $seed, $duration s per side, build $build"
sides=(java python native)
[ "$side" = all ] || sides=("$side")
pids=()
for s in "${sides[@]}"; do
  run_side "$s" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do
  wait "$p" || status=1
done
exit $status
