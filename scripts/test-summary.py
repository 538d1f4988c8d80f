#!/usr/bin/env python3
"""Prints one line per Python tested in a build directory: its CTest tests
passed and failed, and the test cases that JUnit and unittest counted.

    scripts/test-summary.py BUILD_DIR
"""
import collections
import re
import sys

log = open(sys.argv[1] + "/Testing/Temporary/LastTest.log", encoding="utf-8", errors="replace").read()
suites = collections.OrderedDict()
for m in re.finditer(r'^\d+/\d+ Testing: (\S+)\n(.*?)^Test (Passed|Failed)', log, re.S | re.M):
    name, output, outcome = m.groups()
    if "-" not in name:
        continue
    kind, python = name.split("-", 1)
    s = suites.setdefault(python, {"passed": 0, "failed": [], "cases": 0, "case_failures": 0, "skipped": 0})
    if outcome == "Passed":
        s["passed"] += 1
    else:
        s["failed"].append(kind)
    # JUnit: tests of a class whose assumptions failed are found, not started.
    for found, started, failed in re.findall(
            r'\[\s+(\d+) tests found\s+\].*?\[\s+(\d+) tests started\s+\].*?\[\s+(\d+) tests failed\s+\]',
            output, re.S):
        s["cases"] += int(started)
        s["skipped"] += int(found) - int(started)
        s["case_failures"] += int(failed)
    for skipped in re.findall(r'\[\s+(\d+) tests skipped\s+\]', output):
        s["skipped"] += int(skipped)
    for skipped in re.findall(r'^(?:OK|FAILED) \(.*?skipped=(\d+)', output, re.M):
        s["skipped"] += int(skipped)
    for ran in re.findall(r'^Ran (\d+) tests?', output, re.M):
        s["cases"] += int(ran)
    for failed in re.findall(r'^FAILED \((?:failures=(\d+))?(?:, )?(?:errors=(\d+))?', output, re.M):
        s["case_failures"] += sum(int(n or 0) for n in failed)
    for ran, failed in re.findall(r'\[==========\] (\d+) tests? from .*?ran\.(?:.*?\[  FAILED  \] (\d+) tests?)?',
                                  output, re.S):
        s["cases"] += int(ran)
        s["case_failures"] += int(failed or 0)


def order(key):
    version = key.split("-")[0]
    return tuple(int(p) for p in version.split(".")), key


for python in sorted(suites, key=order):
    s = suites[python]
    failed = " (%s)" % ", ".join(s["failed"]) if s["failed"] else ""
    print("Python %-15s %d CTest tests passed, %d failed%s; %d test cases, %d failed, %d skipped"
          % (python, s["passed"], len(s["failed"]), failed, s["cases"], s["case_failures"], s["skipped"]))
