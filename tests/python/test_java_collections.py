"""Java collections as Python collections: collections.abc, the Python
methods of each interface, and standard-library round trips."""
import collections
import collections.abc as abc
import json
import sqlite3
import unittest

from java import jclass

ArrayList = jclass("java.util.ArrayList")
HashMap = jclass("java.util.HashMap")
Collections = jclass("java.util.Collections")


def jlist(*items):
    lst = ArrayList()
    for x in items:
        lst.add(x)
    return lst


def jmap(**items):
    m = jclass("java.util.LinkedHashMap")()
    for k, v in items.items():
        m.put(k, v)
    return m


def jset(*items):
    s = jclass("java.util.LinkedHashSet")()
    for x in items:
        s.add(x)
    return s


class AbcTest(unittest.TestCase):
    def test_registered_with_the_matching_abstract_classes(self):
        vector = jclass("java.util.Vector")()
        cases = [
            (jlist(1), [abc.MutableSequence, abc.Sequence, abc.Collection, abc.Iterable]),
            (jclass("java.util.LinkedList")(), [abc.MutableSequence]),
            (Collections.unmodifiableList(jlist()), [abc.MutableSequence]),
            (jset(1), [abc.MutableSet, abc.Set, abc.Collection]),
            (jclass("java.util.TreeSet")(), [abc.MutableSet]),
            (jmap(a=1), [abc.MutableMapping, abc.Mapping]),
            (jclass("java.util.concurrent.ConcurrentHashMap")(), [abc.MutableMapping]),
            (jclass("java.util.ArrayDeque")(), [abc.Collection, abc.Iterable]),
            (jmap(a=1).entrySet().iterator().next(), [abc.Sequence]),
            (jlist(1).iterator(), [abc.Iterator]),
            (vector.elements(), [abc.Iterator]),
        ]
        for obj, bases in cases:
            for base in bases:
                with self.subTest(obj=type(obj).__name__, base=base.__name__):
                    self.assertIsInstance(obj, base)
        not_cases = [(jclass("java.lang.StringBuilder")(), abc.Iterable),
                     (jset(), abc.Sequence), (jlist(), abc.Mapping), (jmap(), abc.Set)]
        for obj, base in not_cases:
            with self.subTest(obj=type(obj).__name__, not_base=base.__name__):
                self.assertNotIsInstance(obj, base)

    def test_proxies_stay_hashable_and_comparable(self):
        a, b = jset(1, 2), jset(2, 1)
        self.assertEqual(hash(a), hash(b))
        self.assertEqual(a, b)
        self.assertEqual(len({a, b}), 1)
        self.assertEqual(jlist(1, 2), jlist(1, 2))


class ListTest(unittest.TestCase):
    def test_mutations_match_a_python_list(self):
        operations = [
            ("append", lambda x: x.append(4)),
            ("extend", lambda x: x.extend([5, 6])),
            ("extend self", lambda x: x.extend(x)),
            ("insert", lambda x: x.insert(1, 9)),
            ("insert negative", lambda x: x.insert(-1, 9)),
            ("insert beyond", lambda x: x.insert(100, 9)),
            ("setitem negative", lambda x: x.__setitem__(-1, 7)),
            ("delitem", lambda x: x.__delitem__(0)),
            ("slice assign grow", lambda x: x.__setitem__(slice(1, 2), [8, 8, 8])),
            ("slice assign shrink", lambda x: x.__setitem__(slice(0, 2), [])),
            ("slice assign extended", lambda x: x.__setitem__(slice(None, None, 2), [0, 0])),
            ("slice delete", lambda x: x.__delitem__(slice(1, None))),
            ("slice delete extended", lambda x: x.__delitem__(slice(None, None, -2))),
            ("reverse", lambda x: x.reverse()),
            ("iadd", lambda x: x.__iadd__([1])),
            ("pop", lambda x: x.pop()),
            ("pop 0", lambda x: x.pop(0)),
        ]
        for name, op in operations:
            with self.subTest(op=name):
                expected, actual = [1, 2, 3], jlist(1, 2, 3)
                result, expected_result = op(actual), op(expected)
                if name != "iadd":
                    self.assertEqual(result, expected_result)
                self.assertEqual(list(actual), expected)

    def test_reading(self):
        x = jlist(3, 1, 2, 1)
        self.assertEqual((len(x), x[0], x[-1], x[1:3], x[::-1]), (4, 3, 1, [1, 2], [1, 2, 1, 3]))
        self.assertEqual((x.index(1), x.index(1, 2), x.count(1), 2 in x, 5 in x), (1, 3, 2, True, False))
        self.assertEqual((sorted(x), list(reversed(x)), min(x), sum(x)), ([1, 1, 2, 3], [1, 2, 1, 3], 1, 7))

    def test_python_errors_where_python_names_them(self):
        x = jlist(1)
        cases = [(lambda: x[5], IndexError), (lambda: x[-2], IndexError), (lambda: x.pop(3), IndexError),
                 (lambda: jlist().pop(), IndexError), (lambda: x.index(9), ValueError),
                 (lambda: x.__setitem__(slice(None, None, 2), [1, 2]), ValueError),
                 (lambda: x["a"], TypeError)]
        for op, error in cases:
            with self.subTest(error=error.__name__):
                self.assertRaises(error, op)
        frozen = Collections.unmodifiableList(jlist(1))
        with self.assertRaises(jclass("java.lang.UnsupportedOperationException")):
            frozen.append(2)

    def test_java_methods_keep_their_meaning(self):
        x = jlist(10, 20, 30)
        self.assertEqual(x.remove(0), 10)  # remove(int): by index
        self.assertEqual(list(x), [20, 30])
        self.assertTrue(x.add(5))


class SetTest(unittest.TestCase):
    def test_operators_give_python_sets(self):
        a = jset(1, 2, 3)
        cases = [(a & {2, 3, 4}, {2, 3}), (a | {4}, {1, 2, 3, 4}), (a - {1}, {2, 3}), (a ^ {3, 4}, {1, 2, 4}),
                 ({2, 9} & a, {2}), (a & jset(1), {1})]
        for got, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(got, expected)
                self.assertIsInstance(got, set)
        self.assertTrue(a <= {1, 2, 3, 4} and a < {1, 2, 3, 4} and a >= {1} and not a.isdisjoint({3}))

    def test_mutations(self):
        a = jset(1, 2)
        a |= {3}
        a -= {1}
        a.discard(9)
        self.assertEqual(set(a), {2, 3})
        self.assertIn(a.pop(), {2, 3})
        self.assertEqual(len(a), 1)
        a.clear()
        with self.assertRaises(KeyError):
            a.pop()
        self.assertFalse(a.remove(5))  # Java's remove: a bool, no KeyError


class MapTest(unittest.TestCase):
    def test_mapping_protocol(self):
        m = jmap(a=1, b=2)
        self.assertEqual((m["a"], len(m), "a" in m, "z" in m, list(m)), (1, 2, True, False, ["a", "b"]))
        self.assertEqual((list(m.keys()), list(m.items()), list(m.values())),
                         (["a", "b"], [("a", 1), ("b", 2)], [1, 2]))
        self.assertEqual((m.get("a"), m.get("z"), m.get("z", 0), m.get("a", 0)), (1, None, 0, 1))
        m.put("n", None)
        self.assertEqual((m["n"], m.get("n", 5)), (None, None))  # held null is not missing
        sentinel = object()
        self.assertIs(m.get("z", sentinel), sentinel)

    def test_mutations_match_a_dict(self):
        operations = [
            ("setitem", lambda d: d.__setitem__("c", 3)),
            ("delitem", lambda d: d.__delitem__("a")),
            ("update", lambda d: d.update({"a": 5}, z=6)),
            ("update pairs", lambda d: d.update([("q", 1)])),
            ("setdefault new", lambda d: d.setdefault("c", 9)),
            ("setdefault old", lambda d: d.setdefault("a", 9)),
            ("pop", lambda d: d.pop("a")),
            ("pop default", lambda d: d.pop("zz", 0)),
            ("popitem", lambda d: d.popitem() and None),
            ("clear", lambda d: d.clear()),
        ]
        for name, op in operations:
            with self.subTest(op=name):
                expected, actual = {"a": 1, "b": 2}, jmap(a=1, b=2)
                if name == "popitem":
                    self.assertEqual(actual.popitem(), ("a", 1))
                    expected.pop("a")
                else:
                    self.assertEqual(op(actual), op(expected))
                self.assertEqual(dict(actual), expected)

    def test_missing_keys_are_key_errors(self):
        m = jmap(a=1)
        for op in (lambda: m["z"], lambda: m.__delitem__("z"), lambda: m.pop("z"), lambda: jmap().popitem()):
            with self.subTest(op=op):
                self.assertRaises(KeyError, op)

    def test_entries_unpack(self):
        m = jmap(a=1, b=2)
        self.assertEqual([(k, v) for k, v in m.entrySet()], [("a", 1), ("b", 2)])
        entry = m.entrySet().iterator().next()
        self.assertEqual((len(entry), entry[0], entry[1], tuple(entry)), (2, "a", 1, ("a", 1)))

    def test_every_map_class_answers_get_with_a_default(self):
        for name in ["java.util.HashMap", "java.util.TreeMap", "java.util.LinkedHashMap", "java.util.Hashtable",
                     "java.util.concurrent.ConcurrentHashMap", "java.util.Properties"]:
            with self.subTest(name=name):
                m = jclass(name)()
                m.put("k", "v")
                self.assertEqual((m.get("k"), m.get("x", "d"), m["k"]), ("v", "d", "v"))
                self.assertEqual(dict(m), {"k": "v"})


class StandardLibraryTest(unittest.TestCase):
    def test_round_trips(self):
        nested = jmap(name="x", n=3)
        self.assertEqual(json.loads(json.dumps(dict(nested))), {"name": "x", "n": 3})
        self.assertEqual(json.dumps(list(jlist(1, "a", None, 2.5))), '[1, "a", null, 2.5]')
        self.assertEqual(collections.ChainMap(jmap(a=1), {"b": 2})["a"], 1)
        self.assertEqual(collections.Counter(jlist("a", "b", "a"))["a"], 2)
        self.assertEqual(sorted(jset(3, 1, 2)), [1, 2, 3])
        with sqlite3.connect(":memory:") as db:
            db.execute("create table t (name text, n int)")
            db.execute("insert into t values (:name, :n)", dict(nested))
            self.assertEqual(db.execute("select name, n from t").fetchall(), [("x", 3)])
            db.executemany("insert into t values (?, ?)", [list(jlist("y", 4))])
            self.assertEqual(db.execute("select count(*) from t").fetchone(), (2,))


if __name__ == "__main__":
    unittest.main()
