#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, once.
# Idempotent: installs only what is missing and downloads nothing else.
set -euo pipefail

missing=()
need() { # need <package> <test command...>
  local pkg=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$pkg")
}
need cmake command -v cmake
need make command -v make
need g++ command -v g++
need openjdk-17-jdk-headless sh -c 'command -v javac || test -x "${JAVA_HOME:-/nonexistent}/bin/javac"'
need junit5 test -f /usr/share/java/junit-platform-console-standalone.jar
need libgtest-dev test -f /usr/include/gtest/gtest.h
need clang-format command -v clang-format
need clang-tidy command -v clang-tidy
# The Python linter of `make check` and its ctest.
need flake8 command -v flake8
# `make fuzz`: the libFuzzer target is built with clang and its fuzzer runtime.
need clang command -v clang++
need libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
# The system's own Python, the second one `make test` runs the suite on, with
# its shared libpython and headers, and its numpy for the numpy example.
need python3.11 test -x /usr/bin/python3.11
need libpython3.11-dev test -f /usr/include/python3.11/Python.h -a -e /usr/lib/x86_64-linux-gnu/libpython3.11.so
need python3-numpy sh -c '/usr/bin/python3.11 -c "import numpy"'
# pytest, and hypothesis for numpy's conftest, to run numpy's own tests of
# the locale inside an interpreter that Java started.
need python3-pytest sh -c '/usr/bin/python3.11 -c "import pytest"'
need python3-hypothesis sh -c '/usr/bin/python3.11 -c "import hypothesis"'

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

py=${PELSOR_PYTHON:-}
if [ -z "$py" ]; then
  root=${PYENV_ROOT:-$HOME/.pyenv}
  py=$(ls -d "$root"/versions/3.8.*/bin/python3.8 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$py" ] || py=$(command -v python3.8 || true)
fi
if [ -z "$py" ] || ! "$py" -c 'import sys; assert sys.version_info[:2] == (3, 8)' 2>/dev/null; then
  echo "setup: no CPython 3.8 found; set PELSOR_PYTHON to the path of a python3.8 built with --enable-shared" >&2
  exit 1
fi
