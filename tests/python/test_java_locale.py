"""Python's locale in a process that Java joins is the one a ``python``
process has, whichever of the two started it."""
import importlib.util
import json
import os
import subprocess
import sys
import unittest

# LC_MESSAGES, which words the C library's errors, is the JVM's in a process
# that Java started, since Java's exceptions quote those errors.
CATEGORIES = ["LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY"]

PROBE = """
import json, locale, sys
def probe(name):
    category = getattr(locale, name)
    current = locale.getlocale(category)
    try:
        locale.setlocale(category, current)
        restored = "restored"
    except locale.Error as e:
        restored = "locale.Error"
    return [locale.setlocale(category), list(current), restored]
print(json.dumps({name: probe(name) for name in sys.argv[1:]}))
"""


def _probe_here():
    namespace = {}
    exec(compile(PROBE.replace("print(", "result = ("), "<probe>", "exec"), namespace)
    return namespace


class LocaleTest(unittest.TestCase):
    def test_each_category_is_as_in_a_python_process(self):
        env = dict(os.environ)
        env.pop("PELSOR_PROCESS_TYPE", None)
        standalone = json.loads(subprocess.check_output([sys.executable, "-c", PROBE] + CATEGORIES, env=env,
                                                        universal_newlines=True))
        probe = _probe_here()["probe"]
        for name in CATEGORIES:
            with self.subTest(category=name):
                self.assertEqual(probe(name), standalone[name])

    @unittest.skipUnless(importlib.util.find_spec("numpy") and importlib.util.find_spec("pytest"),
                         "needs numpy and pytest")
    def test_numpys_locale_tests(self):
        import pytest
        import numpy.core.tests as tests
        here = os.path.dirname(tests.__file__)
        # The JVM handles SIGSEGV itself, so pytest's faulthandler stays off;
        # capturing at the descriptors would take the JVM's as well.
        options = ["-qq", "-p", "no:faulthandler", "-p", "no:cacheprovider", "--capture=sys"]
        # Each module reads the locale as it loads, which is where it failed.
        collected = pytest.main(options + ["--collect-only"] + [os.path.join(here, m) for m in (
            "test_longdouble.py", "test_print.py", "test_multiarray.py")])
        self.assertEqual(collected, 0)
        ran = pytest.main(options + [os.path.join(here, m) for m in ("test_longdouble.py", "test_print.py")])
        self.assertEqual(ran, 0)


if __name__ == "__main__":
    unittest.main()
