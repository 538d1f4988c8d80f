"""Bad input at every public entry point of the java package: each gets a
clear exception of its documented type, and the interpreter goes on."""
import math
import sys
import unittest

import java
import rel_objects
from java import cast, implements, jarray, jclass, start_jvm


def java_error(name):
    return lambda: jclass(name)


CASES = [
    # (description, expected exception type or a callable giving it, action)
    ("jclass(None)", TypeError, lambda: jclass(None)),
    ("jclass(42)", TypeError, lambda: jclass(42)),
    ("jclass('')", ValueError, lambda: jclass("")),
    ("jclass of a missing class", java_error("java.lang.ClassNotFoundException"),
     lambda: jclass("no.such.Cls")),
    ("jclass of a lone surrogate", UnicodeEncodeError, lambda: jclass("java.lang.\ud800")),
    ("jarray(None)", TypeError, lambda: jarray(None)),
    ("jarray of a bad signature", java_error("java.lang.ClassNotFoundException"), lambda: jarray("Q")),
    ("jarray('I')(None)", TypeError, lambda: jarray("I")(None)),
    ("jarray('I')(-1)", ValueError, lambda: jarray("I")(-1)),
    ("jarray('I') of 2**31", OverflowError, lambda: jarray("I")([2 ** 31])),
    ("jarray('I') of -2**31-1", OverflowError, lambda: jarray("I")([-2 ** 31 - 1])),
    ("jarray('B') of 128", OverflowError, lambda: jarray("B")([128])),
    ("jarray('S') of 32768", OverflowError, lambda: jarray("S")([32768])),
    ("jarray('J') of 2**63", OverflowError, lambda: jarray("J")([2 ** 63])),
    ("jarray('J') of 10**100", OverflowError, lambda: jarray("J")([10 ** 100])),
    ("jarray('F') of 1e39", OverflowError, lambda: jarray("F")([1e39])),
    ("jarray('I') of str", TypeError, lambda: jarray("I")(["x"])),
    ("jarray('C') of a non-BMP character", TypeError, lambda: jarray("C")(["\U0001F600"])),
    ("index past a Java array's end", IndexError, lambda: jarray("I")([1])[5]),
    ("cast(None, 1)", TypeError, lambda: cast(None, 1)),
    ("cast of a name", TypeError, lambda: cast("java.lang.String", 1)),
    ("cast to an unrelated class", TypeError,
     lambda: cast(jclass("java.lang.Integer"), jclass("java.lang.String")("x"))),
    ("implements()", TypeError, lambda: implements()),
    ("implements of a class", TypeError, lambda: implements("java.lang.String")),
    ("implements(None)", TypeError, lambda: implements(None)),
    ("start_jvm() once running", RuntimeError, lambda: start_jvm()),
    ("int out of range for every overload", OverflowError, lambda: jclass("java.lang.Integer").valueOf(2 ** 31)),
    ("huge int for a long", OverflowError, lambda: jclass("java.lang.Long").valueOf(10 ** 100)),
    ("float out of range for a float", OverflowError, lambda: jclass("java.lang.Float").valueOf(1e39)),
    ("a non-BMP character for a char", TypeError, lambda: jclass("java.lang.Character").valueOf("\U0001F600")),
    ("a Java exception", java_error("java.lang.NumberFormatException"),
     lambda: jclass("java.lang.Integer").parseInt("x")),
    ("None where Java rejects null", java_error("java.lang.NumberFormatException"),
     lambda: jclass("java.lang.Integer").parseInt(None)),
    ("an argument that no overload takes", TypeError, lambda: jclass("java.util.ArrayList")(object())),
    ("an argument whose __index__ raises", ValueError, lambda: jclass("java.util.ArrayList")(rel_objects.Raising())),
    ("a missing static member", AttributeError, lambda: jclass("java.lang.String").no_such),
    ("a final field", AttributeError, lambda: setattr(jclass("java.lang.Integer"), "MAX_VALUE", 1)),
    ("a negative sleep", java_error("java.lang.IllegalArgumentException"),
     lambda: jclass("java.lang.Thread").sleep(-1)),
    # Python's errors inside the Java call went through Java as a
    # PyException and come back as themselves.
    ("__str__ raising under Java", ValueError,
     lambda: jclass("java.lang.String").valueOf(rel_objects.Raising())),
    ("__hash__ raising under Java", ValueError,
     lambda: jclass("java.util.Objects").hashCode(rel_objects.Raising())),
]


class Failing(java.implements("java.util.concurrent.Callable")):
    def __init__(self, error):
        self.error = error

    def call(self):
        raise self.error


class Deeper(java.implements("java.util.function.Supplier")):
    """Python calls Java, which calls Python, until a stack runs out."""

    def __init__(self):
        self.depth = 0

    def get(self):
        self.depth += 1
        return jclass("java.util.Objects").requireNonNullElseGet(None, self)


class BadInputTest(unittest.TestCase):
    def assert_still_working(self):
        self.assertEqual(sys.exc_info(), (None, None, None))
        self.assertEqual(jclass("java.lang.Integer").valueOf(41) + 1, 42)
        self.assertEqual(jclass("java.lang.String").valueOf("\U0001F600\ud800"), "\U0001F600\ud800")

    def test_each_fails_with_its_documented_type(self):
        for what, expected, action in CASES:
            with self.subTest(what):
                if not isinstance(expected, type):
                    expected = expected()
                with self.assertRaises(expected):
                    action()
                self.assert_still_working()

    def test_a_missing_class_is_named_as_written(self):
        for name in ["java.lang.\U0001F600", "no.such.\u00e9t\u00e9"]:
            with self.subTest(name=ascii(name)):
                with self.assertRaises(jclass("java.lang.ClassNotFoundException")) as cm:
                    jclass(name)
                self.assertEqual(cm.exception.getMessage(), name)

    def test_edge_values_cross_unchanged(self):
        Objects = jclass("java.util.Objects")
        values = [-2 ** 63, 2 ** 63 - 1, -2 ** 31, 2 ** 31 - 1, 0.0, -0.0, 5e-324, 1.7976931348623157e308,
                  float("inf"), float("-inf"), "", "\x00", "\uffff", "\U0010FFFF", "\ud800", "\udfff\ud800"]
        for value in values:
            with self.subTest(value=ascii(value)):
                back = Objects.requireNonNull(value)
                self.assertEqual(back, value)
                self.assertEqual(type(back), type(value))
                if isinstance(value, float):
                    self.assertEqual(math.copysign(1, back), math.copysign(1, value))
        self.assertTrue(math.isnan(Objects.requireNonNull(float("nan"))))

    def test_errors_raised_by_python_under_java_do_not_end_the_interpreter(self):
        Executors = jclass("java.util.concurrent.Executors")
        pool = Executors.newSingleThreadExecutor()
        try:
            for error in [RecursionError("deep"), SystemExit(3), KeyboardInterrupt(), ValueError("\U0001F600")]:
                with self.subTest(error=type(error).__name__):
                    future = pool.submit(Failing(error))
                    with self.assertRaises(jclass("java.util.concurrent.ExecutionException")) as cm:
                        future.get(60, jclass("java.util.concurrent.TimeUnit").SECONDS)
                    cause = cm.exception.getCause()
                    self.assertEqual(cause.getClass().getName(), "com.kavreen.python.PyException")
                    self.assertTrue(cause.getMessage().startswith(type(error).__name__), cause.getMessage())
                    self.assert_still_working()
        finally:
            pool.shutdownNow()

    def test_recursion_through_java_fails_cleanly(self):
        supplier = Deeper()
        with self.assertRaises(BaseException) as cm:
            supplier.get()
        self.assertIsInstance(cm.exception, (RecursionError, jclass("java.lang.StackOverflowError"),
                                             jclass("com.kavreen.python.PyException")))
        print("\nrecursion through Java ended after %d Python levels with %s"
              % (supplier.depth, type(cm.exception).__name__))
        self.assertGreater(supplier.depth, 10)
        self.assert_still_working()


if __name__ == "__main__":
    unittest.main()
