"""Runs every test_*.py beside this file; importing it runs the suites."""
import os
import sys
import unittest

_here = os.path.dirname(os.path.abspath(__file__))
_suite = unittest.defaultTestLoader.discover(_here, pattern="test_*.py", top_level_dir=_here)
_result = unittest.TextTestRunner(stream=sys.stderr, verbosity=1).run(_suite)
sys.stderr.flush()
if not _result.wasSuccessful():
    raise RuntimeError("%d failures, %d errors in the embedded Python suites"
                       % (len(_result.failures), len(_result.errors)))
