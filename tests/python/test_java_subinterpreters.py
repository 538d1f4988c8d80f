"""The package in interpreters other than the main one: each interpreter
that imports it has its own proxy classes and caches, and a Java object
that reaches several interpreters gets a proxy in each. On 3.12 and later
the interpreters have their own lock and allocator."""
import json
import os
import sys
import textwrap
import unittest

try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters

from java import jclass

System = jclass("java.lang.System")


def new_interpreter():
    """A new interpreter, with its own lock where the Python has them."""
    if sys.version_info >= (3, 13):
        return interpreters.create()
    if sys.version_info >= (3, 12):
        return interpreters.create(isolated=True)
    return interpreters.create()


def run(interp, code):
    """Runs `code` in `interp`, and gives what it passed to give() (as JSON);
    an exception in the interpreter fails the test with its text."""
    read, write = os.pipe()
    script = ("import json as _json, os as _os\n"
              "def give(value):\n"
              "    _os.write(%d, _json.dumps(value).encode())\n" % write) + textwrap.dedent(code)
    try:
        failed = interpreters.run_string(interp, script)
    except interpreters.RunFailedError as e:
        failed = e
    finally:
        os.close(write)
    with os.fdopen(read) as given:
        text = given.read()
    if failed is not None:
        raise AssertionError("the interpreter raised: %s" % (getattr(failed, "formatted", None) or failed))
    return json.loads(text) if text else None


class Interpreters:
    """Interpreters made for one test and destroyed after it."""

    def setUp(self):
        self.made = []

    def tearDown(self):
        for interp in self.made:
            interpreters.destroy(interp)

    def new(self):
        self.made.append(new_interpreter())
        return self.made[-1]


class ProxiesTest(Interpreters, unittest.TestCase):
    def test_each_interpreter_has_its_own_proxy_classes(self):
        main_class = jclass("java.util.ArrayList")
        code = """
            import java
            from java import jclass
            ArrayList = jclass("java.util.ArrayList")
            items = ArrayList()
            items.add(1)
            items.add("two")
            give({"class": id(ArrayList), "meta": id(type(ArrayList)), "holder": id(java.pelsor.GlobalRef),
                  "same": jclass("java/util/ArrayList") is ArrayList and type(items) is ArrayList,
                  "items": [items.size(), items.get(0), items.get(1)], "box": repr(java.JInt(7))})
        """
        seen = [run(self.new(), code) for _ in range(2)]
        for got in seen:
            self.assertEqual(got["items"], [2, 1, "two"])
            self.assertTrue(got["same"])
            self.assertEqual(got["box"], "JInt(7)")
        for key, mine in [("class", main_class), ("meta", type(main_class)), ("holder", java_pelsor().GlobalRef)]:
            with self.subTest(key=key):
                ids = {seen[0][key], seen[1][key], id(mine)}
                self.assertEqual(len(ids), 3, "one object per interpreter")
        self.assertIs(jclass("java.util.ArrayList"), main_class)
        self.assertEqual(main_class([1, 2]).size(), 2)

    def test_a_java_exception_keeps_its_java_frames(self):
        got = run(self.new(), """
            import traceback
            from java import jclass
            try:
                jclass("java.util.ArrayList")().get(3)
            except jclass("java.lang.IndexOutOfBoundsException") as e:
                give([[entry.name, entry.filename] for entry in traceback.extract_tb(e.__traceback__)])
        """)
        self.assertEqual(got[0][0], "<module>")
        self.assertIn(["java.util.ArrayList.get", "ArrayList.java"], got)

    def test_one_java_object_gets_a_proxy_in_each_interpreter(self):
        shared = jclass("java.lang.Object")()
        System.getProperties().put("pelsor.test.shared", shared)
        try:
            code = """
                from java import jclass
                System = jclass("java.lang.System")
                shared = System.getProperties().get("pelsor.test.shared")
                give([System.identityHashCode(shared), type(shared) is jclass("java.lang.Object"), id(type(shared))])
            """
            seen = [run(self.new(), code) for _ in range(2)]
        finally:
            System.getProperties().remove("pelsor.test.shared")
        for identity, own_class, _ in seen:
            self.assertEqual(identity, System.identityHashCode(shared))
            self.assertTrue(own_class)
        self.assertEqual(len({seen[0][2], seen[1][2], id(type(shared))}), 3)


@unittest.skipIf(sys.version_info < (3, 12), "before 3.12 a Java callback takes the thread's main interpreter state")
class CallbackTest(Interpreters, unittest.TestCase):
    def test_java_calls_a_python_implementation_in_its_interpreter(self):
        got = run(self.new(), """
            import java
            from java import jclass
            where = "sub-interpreter"
            seen = set()

            class Order(java.implements("java.util.Comparator")):
                def compare(self, a, b):
                    import __main__
                    seen.add(getattr(__main__, "where", "another interpreter"))
                    return (a > b) - (a < b)

            items = jclass("java.util.ArrayList")([3, 1, 2])
            jclass("java.util.Collections").sort(items, Order())
            give([list(items), sorted(seen)])
        """)
        self.assertEqual(got, [[1, 2, 3], ["sub-interpreter"]])


class LifetimeTest(unittest.TestCase):
    def test_interpreters_made_and_destroyed_in_turn(self):
        code = """
            from java import jclass
            give(jclass("java.lang.Integer").valueOf(41) + 1)
        """
        for i in range(100):
            interp = new_interpreter()
            try:
                self.assertEqual(run(interp, code), 42, "round %d" % i)
            finally:
                interpreters.destroy(interp)
        self.assertEqual(jclass("java.lang.Integer").MAX_VALUE, 2147483647)


def java_pelsor():
    import java.pelsor
    return java.pelsor


if __name__ == "__main__":
    unittest.main()
