import re
import sys
import traceback
import unittest

import java
import pelsor_java
from exc_jni import throw
from support import MISSING, library_entries, raised, rebound

SavedException = pelsor_java.SavedException
Throwable = java.jclass("java.lang.Throwable")
MERGE_FAILED = "\n[failed to merge stack traces: "


class Falsy(Exception):
    def __bool__(self):
        return False


def fail(exc):
    # Without the traceback of an earlier raise, only this frame and the
    # caller's show.
    raise exc.with_traceback(None)


def java_error():
    """A Java exception that a Java method threw while Python called it."""
    try:
        java.jclass("java.lang.Integer").parseInt("not a number")
    except Throwable as e:
        return e


def record_of(exc, *args):
    """A record made while `exc`, raised by fail(), is being handled, and the
    exception triple it captured."""
    try:
        fail(exc)
    except BaseException:
        return SavedException(*args), sys.exc_info()


def trace(exc):
    return [str(e.toString()) for e in exc.getStackTrace()]


def current_stack():
    """The Java stack of this native call, as the library sees it."""
    return trace(Throwable())


def one_line(value):
    return "%s: %s" % (type(value).__name__, value)


class ThrowTest(unittest.TestCase):
    def test_classes_and_messages(self):
        value_error = ValueError("bad value")
        cases = [
            # name, exception, class name argument, Java class, message
            ("plain error", value_error, (), "com.kavreen.python.PyException", "ValueError: bad value"),
            ("named class", value_error, ("java.lang.IllegalStateException",), "java.lang.IllegalStateException",
             "ValueError: bad value"),
            ("empty class name", value_error, ("",), "com.kavreen.python.PyException", "ValueError: bad value"),
            ("false value", Falsy("ignored"), (), "com.kavreen.python.PyException", ""),
            ("Java error, named class", java_error(), ("java.lang.IllegalStateException",),
             "java.lang.IllegalStateException", None),
            ("Java error, empty class name", java_error(), ("",), "com.kavreen.python.PyException", None),
        ]
        for name, exc, args, cls, message in cases:
            with self.subTest(name):
                record, info = record_of(exc, *args)
                thrown = throw(record)
                self.assertEqual(thrown.getClass().getName(), cls)
                self.assertEqual(thrown.getMessage(), one_line(exc) if message is None else message)
                if isinstance(exc, Throwable):
                    self.assertFalse(thrown.equals(exc))
                python_frames = trace(thrown)[:2]
                self.assertEqual([f.split("(")[0] for f in python_frames],
                                 ["<python>.test_exceptions_throw.fail", "<python>.test_exceptions_throw.record_of"])
                self.assertEqual(trace(thrown)[2:], current_stack())

    def test_a_record_made_outside_a_handler_throws_its_class_with_an_empty_message(self):
        thrown = throw(SavedException("java.lang.NullPointerException"))
        self.assertEqual(thrown.getClass().getName(), "java.lang.NullPointerException")
        self.assertEqual(thrown.getMessage(), "")
        self.assertEqual(trace(thrown), current_stack())

    def test_a_java_error_goes_back_as_itself_with_the_python_frames_inserted(self):
        truncated = java_error()
        truncated.setStackTrace([])
        for name, exc in [("own frames", java_error()), ("no own frames beyond the current stack", truncated)]:
            with self.subTest(name):
                message, own = exc.getMessage(), trace(exc)
                record, info = record_of(exc)
                self.assertTrue(throw(record).equals(exc))
                self.assertEqual(exc.getMessage(), message)
                current = current_stack()
                own = own[:max(0, len(own) - len(current))]
                self.assertEqual(trace(exc)[:len(own)], own)
                self.assertEqual([f.split("(")[0] for f in trace(exc)[len(own):len(own) + 2]],
                                 ["<python>.test_exceptions_throw.fail", "<python>.test_exceptions_throw.record_of"])
                self.assertEqual(trace(exc)[len(own) + 2:], current)

    def test_the_handled_exception_is_kept(self):
        record, _ = record_of(ValueError("inner"))
        try:
            raise KeyError("outer")
        except KeyError:
            outer = sys.exc_info()
            throw(record)
            self.assertEqual(sys.exc_info(), outer)

    def test_fallback_texts(self):
        def full(info):
            return "".join(traceback.format_exception(*info)).strip()

        def broken_tb_to_java(tb):
            raise RuntimeError("no frames")

        failure_entries = ('Traceback \\(most recent call last\\):\n'
                           '  File "pelsor_java", line \\d+, in pelsor_java.SavedException.throw\n'
                           '  File "pelsor_java", line \\d+, in pelsor_java.convert_exception\n')
        chained = None
        try:
            try:
                fail(KeyError("first"))
            except KeyError:
                fail(ValueError("second"))
        except ValueError:
            chained = SavedException(), sys.exc_info()
        no_traceback_module = " [failed to format Python stack trace: ModuleNotFoundError: import of traceback " \
                              "halted; None in sys.modules]"
        cases = [
            ("tb_to_java raises", record_of(ValueError("bad value")), "tb_to_java", broken_tb_to_java, None,
             failure_entries + '  File ".*", line \\d+, in broken_tb_to_java\n.*\nRuntimeError: no frames'),
            ("no java, nothing handled", (SavedException(), (None, None, None)), "java", MISSING, None,
             failure_entries + "NameError: name 'java' is not defined"),
            ("chained exception", chained, "java", MISSING, None,
             failure_entries + '  File "pelsor_java", line \\d+, in pelsor_java.tb_to_java\n'
             "NameError: name 'java' is not defined"),
            ("no traceback module", record_of(ValueError("bad value")), "java", MISSING,
             "ValueError: bad value" + no_traceback_module,
             re.escape("NameError: name 'java' is not defined" + no_traceback_module)),
        ]
        for name, (record, info), global_name, value, expected_head, failure in cases:
            with self.subTest(name):
                with rebound(global_name, value):
                    if expected_head is None:
                        thrown = throw(record)
                        expected_head = full(info)
                    else:
                        modules = sys.modules.copy()
                        sys.modules["traceback"] = None
                        try:
                            thrown = throw(record)
                        finally:
                            sys.modules.update(modules)
                self.assertEqual(thrown.getClass().getName(), "com.kavreen.python.PyException")
                head, _, tail = thrown.getMessage().partition(MERGE_FAILED)
                self.assertEqual(head, expected_head)
                self.assertRegex(tail, "^" + failure + "\\]$")
                self.assertEqual(trace(thrown), current_stack())
        self.assertIn("During handling of the above exception", full(chained[1]))

    def test_when_even_the_message_cannot_be_made_throw_fails(self):
        class Unprintable(Exception):
            def __str__(self):
                raise LookupError("no text")

        record = SavedException.__new__(SavedException)
        record.__setstate__(((None, Unprintable(), "not a traceback"), None))
        exc = raised(throw, record)
        self.assertIs(type(exc), LookupError)
        self.assertEqual(library_entries(exc)[:1], ["pelsor_java.SavedException.throw"])
        self.assertIn("pelsor_java.format_exception_only", library_entries(exc))
