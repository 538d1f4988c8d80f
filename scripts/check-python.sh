#!/usr/bin/env bash
# Fails when flake8 (with the settings of .flake8) finds fault with a Python
# source: the package, the tests, the benchmarks, the scripts and examples.
# Usage: check-python.sh [<flake8>]. The stubs (*.pyi) are left out: their
# re-exports and one-line classes are what flake8 calls faults.
set -euo pipefail
flake8=${1:-flake8}
cd "$(dirname "$0")/.."
git ls-files -- '*.py' | xargs -r "$flake8"
