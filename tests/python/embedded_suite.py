"""Runs test modules of this folder in the interpreter that Java started,
where unittest's own main would end the program with SystemExit. A plain
Python runs them through here too, so that both give the tests the same
sys.argv."""
import os
import sys
import unittest


def run(*names):
    """Runs the named modules' tests, or every module's without a name,
    printing as unittest's main does; true when all passed."""
    loader = unittest.defaultTestLoader
    here = os.path.dirname(os.path.abspath(__file__))
    suite = loader.loadTestsFromNames(names) if names else loader.discover(here, "test_*.py", top_level_dir=here)
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=1).run(suite)
    sys.stderr.flush()
    return result.wasSuccessful()
