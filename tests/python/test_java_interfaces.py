"""Python objects implementing Java interfaces, called from Java code."""
import threading
import unittest

import java
from java import jclass


class ByLength(java.implements("java.util.Comparator")):
    def __init__(self):
        self.calls = 0

    def compare(self, a, b):
        self.calls += 1
        return len(a) - len(b)


class Task(java.implements("java.lang.Runnable")):
    def __init__(self):
        self.threads = []

    def run(self):
        self.threads.append(threading.current_thread().name)


class Failing(java.implements("java.util.concurrent.Callable")):
    def __init__(self, error):
        self.error = error

    def call(self):
        raise self.error


class Named(java.implements("java.lang.Runnable", "java.lang.Comparable")):
    def __init__(self, name):
        self.name = name

    def run(self):
        pass

    def compareTo(self, other):
        return (self.name > other.name) - (self.name < other.name)

    def __eq__(self, other):
        return isinstance(other, Named) and other.name == self.name

    def __hash__(self):
        return hash(self.name)

    def __str__(self):
        return "Named(%s)" % self.name


class InterfaceTest(unittest.TestCase):
    def test_collections_sort_with_a_python_comparator(self):
        words = jclass("java.util.ArrayList")()
        for w in ["ccc", "a", "bb", "dddd"]:
            words.add(w)
        comparator = ByLength()
        jclass("java.util.Collections").sort(words, comparator)
        self.assertEqual(list(words), ["a", "bb", "ccc", "dddd"])
        self.assertGreater(comparator.calls, 0)
        # A plain function stands for a functional interface.
        words.sort(lambda a, b: len(b) - len(a))
        self.assertEqual(list(words), ["dddd", "ccc", "bb", "a"])

    def test_runnable_on_a_java_thread(self):
        task = Task()
        thread = jclass("java.lang.Thread")(task, "java-worker")
        thread.start()
        thread.join()
        self.assertEqual(len(task.threads), 1)
        self.assertNotEqual(task.threads[0], threading.current_thread().name)

    def test_exception_in_a_callback_is_caught_in_java(self):
        FutureTask = jclass("java.util.concurrent.FutureTask")
        ExecutionException = jclass("java.util.concurrent.ExecutionException")
        future = FutureTask(Failing(ValueError("boom")))
        future.run()  # FutureTask catches what call() throws
        with self.assertRaises(ExecutionException) as caught:
            future.get()
        cause = caught.exception.getCause()
        self.assertIsInstance(cause, jclass("com.kavreen.python.PyException"))
        self.assertIn("ValueError: boom", cause.getMessage())
        # A Java exception that passed through Python comes back as itself.
        original = jclass("java.lang.IllegalStateException")("from Java")
        future = FutureTask(Failing(original))
        future.run()
        with self.assertRaises(ExecutionException) as caught:
            future.get()
        self.assertEqual(caught.exception.getCause(), original)

    def test_results_and_arguments_convert(self):
        IntStream = jclass("java.util.stream.IntStream")
        total = IntStream.rangeClosed(1, 10).reduce(0, lambda a, b: a + b)
        self.assertEqual(total, 55)
        self.assertEqual(IntStream.range(0, 4).map(lambda x: x * x).sum(), 14)
        # The callback's TypeError went through Java as a PyException and
        # comes back as itself.
        with self.assertRaisesRegex(TypeError, "Cannot convert str object to Java java.lang.Integer"):
            IntStream.range(0, 2).map(lambda x: "no int").sum()

    def test_java_side_follows_the_python_object(self):
        a, b = Named("a"), Named("a")
        objects = jclass("java.util.HashSet")()
        objects.add(a)
        self.assertTrue(objects.contains(b))
        self.assertEqual(jclass("java.lang.String").valueOf(a), "Named(a)")
        self.assertIs(objects.iterator().next(), a)
        self.assertIsInstance(a, jclass("java.lang.Runnable"))
        self.assertIsInstance(a, jclass("java.lang.Comparable"))
        self.assertNotIsInstance(a, jclass("java.util.Comparator"))
        self.assertTrue(issubclass(Named, jclass("java.lang.Runnable")))
        items = jclass("java.util.ArrayList")()
        for name in "cab":
            items.add(Named(name))
        jclass("java.util.Collections").sort(items)
        self.assertEqual([n.name for n in items], ["a", "b", "c"])

    def test_implements_errors(self):
        for args in [(), ("java.lang.String",), ("no.Such",)]:
            with self.subTest(args=args):
                with self.assertRaises((TypeError, jclass("java.lang.ClassNotFoundException"))):
                    java.implements(*args)
        self.assertIs(java.implements("java.lang.Runnable"), java.implements(jclass("java.lang.Runnable")))


if __name__ == "__main__":
    unittest.main()
