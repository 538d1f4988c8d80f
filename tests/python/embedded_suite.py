"""Runs test modules of this folder in the interpreter that Java started,
where unittest's own main would end the program with SystemExit. A plain
Python runs them through here too, so that both give the tests the same
sys.argv."""
import sys
import unittest


def run(*names):
    """Runs the named modules' tests, printing as unittest's main does;
    true when all passed."""
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(stream=sys.stderr, verbosity=1).run(suite)
    sys.stderr.flush()
    return result.wasSuccessful()
