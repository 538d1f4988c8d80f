"""Java exceptions in Python: proxies of Throwable are Python exceptions."""
import unittest

from java import JavaThrowable, jclass


class JavaExceptionTest(unittest.TestCase):
    def test_thrown_exception_is_raised_as_its_proxy(self):
        Integer = jclass("java.lang.Integer")
        NumberFormatException = jclass("java.lang.NumberFormatException")
        for catch in ["java.lang.NumberFormatException", "java.lang.IllegalArgumentException",
                      "java.lang.RuntimeException", "java.lang.Exception", "java.lang.Throwable"]:
            with self.subTest(catch=catch):
                with self.assertRaises(jclass(catch)) as caught:
                    Integer.parseInt("x")
                e = caught.exception
                self.assertIs(type(e), NumberFormatException)
                self.assertIsInstance(e, Exception)
                self.assertIsInstance(e, jclass("java.lang.Throwable"))
                self.assertIsInstance(e, jclass("java.io.Serializable"))
                self.assertEqual(str(e), 'For input string: "x"')
                self.assertEqual(e.getMessage(), 'For input string: "x"')
        with self.assertRaises(jclass("java.lang.NumberFormatException")):
            try:
                Integer.parseInt("y")
            except jclass("java.lang.ArithmeticException"):
                self.fail("caught by an unrelated class")

    def test_proxy_classes_of_throwables_are_exception_classes(self):
        for name in ["java.lang.Throwable", "java.lang.Error", "java.io.IOException",
                     "com.kavreen.python.PyException"]:
            with self.subTest(name=name):
                cls = jclass(name)
                self.assertTrue(issubclass(cls, BaseException))
                self.assertTrue(issubclass(cls, JavaThrowable))
                self.assertTrue(issubclass(cls, jclass("java.lang.Throwable")))
        self.assertFalse(issubclass(jclass("java.lang.Object"), BaseException))
        self.assertEqual([c.__name__ for c in jclass("java.lang.IllegalStateException").__mro__[:4]],
                         ["IllegalStateException", "RuntimeException", "Exception", "Throwable"])

    def test_python_code_raises_java_exceptions(self):
        IllegalStateException = jclass("java.lang.IllegalStateException")
        with self.assertRaises(jclass("java.lang.RuntimeException")) as caught:
            raise IllegalStateException("bad state")
        e = caught.exception
        self.assertEqual(e.args, ("bad state",))
        self.assertEqual(str(e), "bad state")
        self.assertEqual(e.getMessage(), "bad state")
        self.assertEqual(str(jclass("java.lang.Throwable")()), "")
        cause = jclass("java.io.IOException")("disk")
        wrapped = jclass("java.lang.RuntimeException")("outer", cause)
        self.assertEqual(wrapped.getCause(), cause)
        self.assertIsInstance(wrapped.getCause(), jclass("java.io.IOException"))

    def test_stack_traces(self):
        Throwable = jclass("java.lang.Throwable")
        StackTraceElement = jclass("java.lang.StackTraceElement")
        element = StackTraceElement("<python>.mod", "f", "file.py", 12)
        self.assertEqual(element.getClassName(), "<python>.mod")
        self.assertEqual(element.getLineNumber(), 12)
        t = Throwable()
        here = t.getStackTrace()
        t.setStackTrace([element] + here)
        after = t.getStackTrace()
        self.assertEqual(len(after), len(here) + 1)
        self.assertEqual(after[0], element)
        self.assertEqual(list(after[1:]), list(here))
        t.setStackTrace([element] + here + [element])
        self.assertEqual(t.getStackTrace()[-1].getMethodName(), "f")


if __name__ == "__main__":
    unittest.main()
