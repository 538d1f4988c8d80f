"""Exceptions across the boundary: Java frames in Python tracebacks, and
Python exceptions that come back from Java as themselves."""
import traceback
import unittest

import java
import pelsor_java
from java import jclass

ArrayList = jclass("java.util.ArrayList")
Collections = jclass("java.util.Collections")


class Raising(java.implements("java.util.Comparator")):
    def __init__(self, error):
        self.error = error

    def compare(self, a, b):
        raise self.error


def names(tb):
    return [entry.name for entry in traceback.extract_tb(tb)]


def raised(call, error):
    """The exception that call() raises, with its traceback (assertRaises
    drops tracebacks)."""
    try:
        call()
    except error as e:
        return e
    raise AssertionError("%s not raised" % error)


class JavaFramesTest(unittest.TestCase):
    def test_java_frames_follow_the_python_caller(self):
        cases = [
            (lambda: jclass("java.lang.Integer").parseInt("x"), "java.lang.NumberFormatException",
             "java.lang.Integer.parseInt", "Integer.java"),
            (lambda: ArrayList().get(3), "java.lang.IndexOutOfBoundsException", "java.util.ArrayList.get",
             "ArrayList.java"),
            (lambda: jclass("java.util.Objects").requireNonNull(None, "gone"), "java.lang.NullPointerException",
             "java.util.Objects.requireNonNull", "Objects.java"),
        ]
        for call, error, frame, file in cases:
            with self.subTest(frame=frame):
                exc = raised(call, jclass(error))
                entries = traceback.extract_tb(exc.__traceback__)
                self.assertEqual([e.name for e in entries[:2]], ["raised", "<lambda>"])
                self.assertIn(frame, [e.name for e in entries])
                java_entry = next(e for e in entries if e.name == frame)
                self.assertEqual(java_entry.filename, file)
                self.assertGreater(java_entry.lineno, 0)
                # Innermost last: after the Python caller, only Java frames.
                self.assertTrue(all(e.filename.endswith(".java") for e in entries[2:]), entries)
                text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
                self.assertIn('File "%s"' % file, text)
                self.assertIn("in <lambda>", text)
                self.assertTrue(text.rstrip().splitlines()[-1].startswith(error))

    def test_java_entries_stay_out_of_java_stack_traces(self):
        try:
            ArrayList().get(0)
        except jclass("java.lang.IndexOutOfBoundsException") as e:
            tb = e.__traceback__
        self.assertTrue(any(n.startswith("java.util.") for n in names(tb)))
        elements = pelsor_java.tb_to_java(tb)
        self.assertEqual([el.getMethodName() for el in elements], ["test_java_entries_stay_out_of_java_stack_traces"])


class PythonExceptionIdentityTest(unittest.TestCase):
    def test_a_python_exception_comes_back_as_itself(self):
        for error in (KeyError("k"), ValueError("v"), ZeroDivisionError()):
            with self.subTest(error=type(error).__name__):
                exc = raised(lambda: Collections.sort(ArrayList([2, 1]), Raising(error)), type(error))
                self.assertIs(exc, error)
                frames = names(exc.__traceback__)
                caller = frames.index("<lambda>")
                java_sort = frames.index("java.util.Collections.sort")
                callback = frames.index("compare")
                self.assertLess(caller, java_sort)
                self.assertLess(java_sort, callback)
                self.assertEqual(callback, len(frames) - 1)
                text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
                self.assertIn("raise self.error", text)
                self.assertIn('File "Collections.java"', text)

    def test_through_several_levels(self):
        error = KeyError("deep")
        Supplier = jclass("java.util.function.Supplier")
        Objects = jclass("java.util.Objects")

        class Level(java.implements(Supplier)):
            def __init__(self, depth):
                self.depth = depth

            def get(self):
                if self.depth == 0:
                    raise error
                return Objects.requireNonNullElseGet(None, Level(self.depth - 1))

        exc = raised(lambda: Objects.requireNonNullElseGet(None, Level(3)), KeyError)
        self.assertIs(exc, error)
        frames = names(exc.__traceback__)
        self.assertEqual(frames.count("get"), 4)
        self.assertEqual(frames.count("java.util.Objects.requireNonNullElseGet"), 4)
        # Each level's Python frame lies between the Java frames that called it.
        java_at = [i for i, n in enumerate(frames) if n == "java.util.Objects.requireNonNullElseGet"]
        get_at = [i for i, n in enumerate(frames) if n == "get"]
        self.assertEqual(sorted(java_at + get_at), [x for pair in zip(java_at, get_at) for x in pair])

    def test_java_exceptions_from_callbacks_stay_java_exceptions(self):
        IllegalState = jclass("java.lang.IllegalStateException")
        with self.assertRaises(IllegalState) as caught:
            Collections.sort(ArrayList([2, 1]), Raising(IllegalState("from Python")))
        self.assertEqual(str(caught.exception), "from Python")

    def test_java_wrapping_the_exception_gives_the_java_exception(self):
        Callable = jclass("java.util.concurrent.Callable")
        executor = jclass("java.util.concurrent.Executors").newSingleThreadExecutor()
        try:
            class Task(java.implements(Callable)):
                def call(self):
                    raise KeyError("in a Java thread")

            future = executor.submit(Task())
            with self.assertRaises(jclass("java.util.concurrent.ExecutionException")) as caught:
                future.get()
            self.assertIn("KeyError", str(caught.exception))
        finally:
            executor.shutdown()


if __name__ == "__main__":
    unittest.main()
