import contextlib
import gc
import sys
import types
import unittest
import weakref

import java
import pelsor_java
from support import MISSING, library_entries, raised, rebound

SavedException = pelsor_java.SavedException


def elements(tb):
    return [(e.getClassName(), e.getMethodName(), e.getFileName(), e.getLineNumber())
            for e in pelsor_java.tb_to_java(tb)]


def raise_in(code_name, filename, globals_):
    """The traceback entry of a function named `code_name`, compiled from
    `filename`, raising at line 12 with `globals_` as its globals."""
    source = "\n" * 10 + "def f():\n    raise ValueError('x')\n"
    exec(compile(source, filename, "exec"), globals_)
    f = globals_["f"]
    f.__code__ = f.__code__.replace(co_name=code_name)
    try:
        f()
    except ValueError:
        return sys.exc_info()[2].tb_next


def fake_traceback_module(*entries):
    return types.SimpleNamespace(walk_tb=lambda tb: iter(entries))


class Unsliceable:
    def startswith(self, prefix):
        return True


class TbToJavaTest(unittest.TestCase):
    def test_none_gives_an_empty_list(self):
        self.assertEqual(pelsor_java.tb_to_java(None), [])

    def test_takes_exactly_one_argument(self):
        for args in [(), (None, None)]:
            with self.subTest(args=args), self.assertRaisesRegex(TypeError, "exactly one argument"):
                pelsor_java.tb_to_java(*args)

    def test_main_module_frames_most_recent_first(self):
        source = "def g():\n    raise ValueError('x')\ndef f():\n    g()\nf()\n"
        try:
            exec(compile(source, "/scripts/dir/main_script.py", "exec"), {"__name__": "__main__"})
        except ValueError:
            tb = sys.exc_info()[2].tb_next
        self.assertEqual(elements(tb), [
            ("<python>.__main__", "g", "main_script.py", 2),
            ("<python>.__main__", "f", "main_script.py", 4),
            ("<python>.__main__", "<module>", "main_script.py", 5),
        ])

    def test_names_of_one_entry(self):
        cases = [
            # code name, file name, globals, class, method, file
            ("parse", "/data/app/util.py", {"__name__": "app.util"}, "<python>.app.util", "parse", "util.py"),
            ("app.util.parse", "/data/app/util.py", {"__name__": "app.util"}, "<python>.app.util", "parse",
             "util.py"),
            ("app.util.", "/data/app/util.py", {"__name__": "app.util"}, "<python>.app.util", "", "util.py"),
            ("app.utility.parse", "util.py", {"__name__": "app.util"}, "<python>.app.util", "app.utility.parse",
             "util.py"),
            (".hidden", "<string>", {}, "<python>.", "hidden", "<string>"),
            ("plain", "<string>", {}, "<python>.", "plain", "<string>"),
        ]
        for code_name, filename, globals_, cls, method, file in cases:
            with self.subTest(code_name=code_name, globals=globals_):
                tb = raise_in(code_name, filename, globals_)
                self.assertEqual(elements(tb), [(cls, method, file, 12)])

    def test_names_are_read_anew_for_each_conversion(self):
        # One code object under two module names, then its first traceback
        # again after its module was renamed, also to a str subclass.
        code = compile("\n" * 10 + "def f():\n    raise ValueError('x')\n", "/data/app/util.py", "exec")
        tbs = {}
        for name in ("app.util", "app.other"):
            globals_ = {"__name__": name}
            exec(code, globals_)
            try:
                globals_["f"]()
            except ValueError:
                tbs[name] = (globals_, sys.exc_info()[2].tb_next)
        first_globals, first = tbs["app.util"]
        self.assertIs(first.tb_frame.f_code, tbs["app.other"][1].tb_frame.f_code)

        class Name(str):
            pass

        cases = [
            ("app.util", first, ("<python>.app.util", "f", "util.py", 12)),
            ("app.other", tbs["app.other"][1], ("<python>.app.other", "f", "util.py", 12)),
            ("renamed", first, ("<python>.renamed", "f", "util.py", 12)),
            (Name("sub.class"), first, ("<python>.sub.class", "f", "util.py", 12)),
            ("app.util", first, ("<python>.app.util", "f", "util.py", 12)),
        ]
        for name, tb, element in cases:
            with self.subTest(name=name):
                first_globals["__name__"] = name
                self.assertEqual(elements(tb), [element])

    def test_standard_walk_gives_what_a_called_walk_tb_gives(self):
        # The standard walk_tb of the bound module is walked without calling
        # it; any other walk_tb, also one bound on that module, is called.
        import traceback
        source = "def g():\n    raise ValueError('x')\ndef f():\n    g()\nf()\n"
        try:
            exec(compile(source, "/scripts/dir/main_script.py", "exec"), {"__name__": "__main__"})
        except ValueError:
            tb = sys.exc_info()[2]
        standard = traceback.walk_tb
        calls = []

        def called(t):
            calls.append(t)
            return standard(t)

        for t in (tb, tb.tb_next, None):
            with self.subTest(tb=t):
                direct = elements(t)
                with rebound("traceback", types.SimpleNamespace(walk_tb=called)):
                    self.assertEqual(elements(t), direct)
                traceback.walk_tb = called
                try:
                    self.assertEqual(elements(t), direct)
                finally:
                    traceback.walk_tb = standard
                self.assertEqual(calls, [t, t])
                calls.clear()
        self.assertEqual(len(elements(tb)), 4)

    def test_lines_are_those_of_the_traceback_not_of_the_running_frame(self):
        try:
            line = sys._getframe().f_lineno + 1
            raise KeyError
        except KeyError:
            tb = sys.exc_info()[2]
        self.assertEqual(elements(tb), [("<python>.test_exceptions", self._testMethodName, "test_exceptions.py",
                                         line)])
        self.assertNotEqual(tb.tb_frame.f_lineno, line)

    def test_module_globals_are_read_at_each_use(self):
        tb = raise_in("parse", "/data/app/util.py", {"__name__": "app.util"})
        fake_os = types.SimpleNamespace(path=types.SimpleNamespace(basename=lambda p: "base:" + p))
        with rebound("os", fake_os):
            self.assertEqual(elements(tb)[0][2], "base:/data/app/util.py")
        frame = types.SimpleNamespace(f_code=tb.tb_frame.f_code, f_globals={"__name__": "m"})
        with rebound("traceback", fake_traceback_module((frame, 7))):
            self.assertEqual(elements(None), [("<python>.m", "parse", "util.py", 7)])
        self.assertEqual(elements(tb)[0], ("<python>.app.util", "parse", "util.py", 12))

    def test_file_names_are_what_os_path_basename_gives(self):
        import os
        import posixpath
        names = ["/a/b/c.py", "c.py", "", "/", "dir/", "//x", "a/\U0001F600.py", "<frozen importlib._bootstrap>",
                 "a\\b.py", "/a/b/\udcff.py"]
        tbs = {name: raise_in("f", name, {"__name__": "m"}) for name in names}
        for name, tb in tbs.items():
            with self.subTest(name=name):
                self.assertEqual(elements(tb)[0][2], posixpath.basename(name))
        # Replacements in the os module itself, not only a rebound global:
        # of its path module, and of that one's basename.
        replacements = ((os.path, "basename", lambda p: "replaced:" + p, "replaced:/a/b/c.py"),
                        (os, "path", types.SimpleNamespace(basename=lambda p: "path:" + p), "path:/a/b/c.py"))
        for owner, attr, value, expected in replacements:
            with self.subTest(replaced=attr):
                original = getattr(owner, attr)
                setattr(owner, attr, value)
                try:
                    self.assertEqual(elements(tbs["/a/b/c.py"])[0][2], expected)
                finally:
                    setattr(owner, attr, original)
                self.assertEqual(elements(tbs["/a/b/c.py"])[0][2], "c.py")

    def test_failures_raise_with_the_functions_traceback_entry(self):
        code = raise_in("f", "x.py", {}).tb_frame.f_code
        fake_frame = types.SimpleNamespace(f_globals={"__name__": "m"},
                                           f_code=types.SimpleNamespace(co_filename="a/b.py", co_name=Unsliceable()))
        cases = [
            ("non-str __name__", None, raise_in("f", "x.py", {"__name__": 5}), TypeError,
             "unsupported operand type(s) for +: 'int' and 'str'"),
            ("not a frame", "traceback", fake_traceback_module((object(), 1)), AttributeError,
             "'object' object has no attribute 'f_code'"),
            ("three items", "traceback", fake_traceback_module((1, 2, 3)), ValueError,
             "too many values to unpack (expected 2)"),
            ("one item", "traceback", fake_traceback_module((1,)), ValueError,
             "not enough values to unpack (expected 2, got 1)"),
            ("not iterable", "traceback", fake_traceback_module(5), TypeError, "cannot unpack non-iterable int object"),
            ("unsliceable name", "traceback", fake_traceback_module((fake_frame, 1)), TypeError,
             "'Unsliceable' object is unsliceable"),
            ("no java", "java", MISSING, NameError, "name 'java' is not defined"),
            ("no os", "os", MISSING, NameError, "name 'os' is not defined"),
            ("no traceback", "traceback", MISSING, NameError, "name 'traceback' is not defined"),
            ("globals without get", "traceback",
             fake_traceback_module((types.SimpleNamespace(f_code=code, f_globals=1), 1)), AttributeError,
             "'int' object has no attribute 'get'"),
        ]
        for name, global_name, arg_or_value, error, message in cases:
            with self.subTest(name):
                tb = arg_or_value if global_name is None else raise_in("f", "x.py", {})
                with contextlib.ExitStack() as stack:
                    if global_name is not None:
                        stack.enter_context(rebound(global_name, arg_or_value))
                    exc = raised(pelsor_java.tb_to_java, tb)
                self.assertIs(type(exc), error)
                self.assertEqual(str(exc), message)
                self.assertEqual(library_entries(exc), ["pelsor_java.tb_to_java"])

    def test_elements_are_java_stack_trace_elements(self):
        [element] = pelsor_java.tb_to_java(raise_in("f", "x.py", {}))
        self.assertIsInstance(element, java.jclass("java.lang.StackTraceElement"))


class SavedExceptionTest(unittest.TestCase):
    @staticmethod
    def fields(record):
        return record.__reduce__()[2][:2]

    def test_constructor_takes_the_handled_exception_and_the_class_name(self):
        self.assertEqual(self.fields(SavedException()), ((None, None, None), None))
        try:
            raise ValueError("bad")
        except ValueError:
            info = sys.exc_info()
            cases = [((), {}, None), (("java.lang.Error",), {}, "java.lang.Error"),
                     ((), {"java_cls_name": ""}, "")]
            for args, kwargs, name in cases:
                with self.subTest(args=args, kwargs=kwargs):
                    self.assertEqual(self.fields(SavedException(*args, **kwargs)), (info, name))

    def test_a_cycle_through_an_entry_the_library_added_is_collected(self):
        # The entry added under a running Python frame leads back to that
        # frame, which holds the exception: the collector must see the cycle.
        class Marker:
            pass

        def fail():
            marker = Marker()
            try:
                SavedException(1, 2)
            except TypeError as e:
                caught = e
            return weakref.ref(marker), caught is not None

        ref, _ = fail()
        gc.collect()
        self.assertIsNone(ref())

    def test_constructor_rejects_other_arguments(self):
        for args, kwargs in [((1, 2), {}), ((), {"other": 1}), (("a",), {"java_cls_name": "b"})]:
            with self.subTest(args=args, kwargs=kwargs):
                exc = raised(SavedException, *args, **kwargs)
                self.assertIs(type(exc), TypeError)
                self.assertEqual(library_entries(exc), ["pelsor_java.SavedException.__init__"])

    def test_constructor_reads_the_module_global_sys(self):
        with rebound("sys", types.SimpleNamespace(exc_info=lambda: "triple")):
            self.assertEqual(self.fields(SavedException()), ("triple", None))
        with rebound("sys", MISSING), self.assertRaisesRegex(NameError, "name 'sys' is not defined"):
            SavedException()

    def test_fields_are_invisible_and_only_pickling_methods_are_public(self):
        record = SavedException("java.lang.Error")
        for name in ("exc_info", "java_cls_name", "throw"):
            with self.subTest(name=name):
                self.assertFalse(hasattr(record, name))
        self.assertIsNone(SavedException.__doc__)
        methods = {n for n, v in vars(SavedException).items() if callable(v)}
        self.assertEqual(methods, {"__new__", "__init__", "__reduce__", "__setstate__"})
        self.assertEqual(type(record).__name__, "SavedException")
        self.assertEqual(SavedException.__module__, "pelsor_java")

    def test_cycles_through_the_record_are_collected(self):
        class Record(SavedException):
            pass

        def make():
            try:
                raise ValueError
            except ValueError:
                record = Record()  # record -> traceback -> this frame -> record
            return weakref.ref(record)

        ref = make()
        gc.collect()
        self.assertIsNone(ref())
