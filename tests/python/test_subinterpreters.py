"""pelsor_java in sub-interpreters: each interpreter has its own module and state."""
import os
import sys
import textwrap
import unittest

import pelsor_java

try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

# What each interpreter runs first: the main interpreter's path, and report()
# to send lines back through a pipe.
PRELUDE = """\
import os, sys
sys.path[:] = {path!r}
def report(*values):
    os.write(_fd, (" ".join(map(str, values)) + "\\n").encode())
"""

# The traceback entry the library adds to a failed __setstate__, and the
# type and pickling of the interpreter's record type.
PROBE = """\
import pickle
import pelsor_java
SavedException = pelsor_java.SavedException
try:
    SavedException().__setstate__([None, None])
except TypeError as exc:
    tb = exc.__traceback__
    while tb.tb_next:
        tb = tb.tb_next
    entry = tb.tb_frame
assert entry.f_code.co_name == "pelsor_java.SavedException.__setstate__", entry.f_code.co_name
assert entry.f_globals is pelsor_java.__dict__
record = SavedException("java.lang.Error")
clone = pickle.loads(pickle.dumps(record))
assert type(clone) is SavedException, type(clone)
assert clone.__reduce__() == record.__reduce__(), clone.__reduce__()
assert clone.__reduce__()[1][0] is SavedException
# hashCode's 32 bits, also where 3.12 cannot load ctypes in the interpreter
assert pelsor_java.ctypes.c_int32(2**31 + 5).value == -2**31 + 5
assert pelsor_java.ctypes.c_int32(-2**40 - 1).value == -1
report(id(pelsor_java), id(SavedException), id(entry.f_code))
"""


def create():
    if sys.version_info >= (3, 13):
        return interpreters.create("isolated")
    if sys.version_info >= (3, 12):
        return interpreters.create(isolated=True)
    return interpreters.create()


def run(interp, code):
    """Runs `code` in `interp`; the lines it reported, split in words."""
    r, w = os.pipe()
    try:
        script = PRELUDE.format(path=sys.path) + textwrap.dedent(code)
        failure = interpreters.run_string(interp, script, {"_fd": w})
        if failure is not None:  # 3.13 returns the error instead of raising it
            raise AssertionError(failure)
    finally:
        os.close(w)
    with os.fdopen(r) as lines:
        return [line.split() for line in lines]


def probe_main():
    reported = []
    exec(PROBE, {"report": lambda *values: reported.append([str(v) for v in values])})
    return reported[0]


def import_in_new_interpreter():
    """None where pelsor_java imports in a new interpreter, else the error text."""
    interp = create()
    try:
        run(interp, "import pelsor_java")
        return None
    except Exception as exc:  # the error types differ between versions
        return str(exc)
    finally:
        interpreters.destroy(interp)


class RefusedImportTest(unittest.TestCase):
    def test_an_import_that_fails_leaves_the_main_interpreter_whole(self):
        for _ in range(3):
            failure = import_in_new_interpreter()
            if failure is not None:
                self.assertIn("ImportError", failure)
        self.assertEqual(probe_main()[1], str(id(pelsor_java.SavedException)))


class StateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        failure = import_in_new_interpreter()
        if failure is not None:
            raise AssertionError(failure)

    def test_each_interpreter_has_its_own_state(self):
        subs = [create(), create()]
        try:
            found = [run(sub, PROBE)[0] for sub in subs] + [probe_main()]
        finally:
            for sub in subs:
                interpreters.destroy(sub)
        for column, what in enumerate(["module", "SavedException type", "code of the traceback entry"]):
            with self.subTest(what):
                self.assertEqual(len({row[column] for row in found}), 3, found)

    def test_created_and_destroyed_in_turn(self):
        for _ in range(100):
            sub = create()
            try:
                run(sub, PROBE)
            finally:
                interpreters.destroy(sub)
        self.assertEqual(probe_main()[1], str(id(pelsor_java.SavedException)))
        sub = create()
        try:
            self.assertEqual(len(run(sub, PROBE)), 1)
        finally:
            interpreters.destroy(sub)

    def test_imported_again_the_module_keeps_the_interpreters_state(self):
        sub = create()
        try:
            run(sub, """\
                import pelsor_java as first
                del sys.modules["pelsor_java"]
                import pelsor_java as second
                assert second is not first
                assert second.SavedException is first.SavedException
""" + textwrap.indent(PROBE, " " * 16))
        finally:
            interpreters.destroy(sub)


if __name__ == "__main__":
    unittest.main()
