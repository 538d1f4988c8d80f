"""Python containers where Java wants a Map, List, Set, Collection or
Iterable: copied into java.util collections, ranked below the matches that
calls already had."""
import collections
import unittest

from java import jarray, jclass

ArrayList = jclass("java.util.ArrayList")
HashMap = jclass("java.util.HashMap")
Collections = jclass("java.util.Collections")
String = jclass("java.lang.String")


class UserSequence(collections.abc.Sequence):
    def __init__(self, *items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


class UserMapping(collections.abc.Mapping):
    def __init__(self, **items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(self._items)

    def __getitem__(self, k):
        return self._items[k]


class JavaReadsTheItemsTest(unittest.TestCase):
    def test_maps(self):
        for value in [{"a": 1, "b": None}, collections.OrderedDict(a=1, b=None), UserMapping(a=1, b=None)]:
            with self.subTest(value=type(value).__name__):
                m = Collections.unmodifiableMap(value)
                self.assertEqual((m.get("a"), m.size(), m.containsKey("b"), m.containsKey("keys")),
                                 (1, 2, True, False))
                self.assertEqual(str(m), "{a=1, b=null}")

    def test_lists_sets_and_iterables(self):
        cases = [
            (lambda v: ArrayList(v), [1, 2, 3], "[1, 2, 3]"),
            (lambda v: ArrayList(v), (1, 2, 3), "[1, 2, 3]"),
            (lambda v: ArrayList(v), range(3), "[0, 1, 2]"),
            (lambda v: ArrayList(v), UserSequence("x", "y"), "[x, y]"),
            (lambda v: ArrayList(v), {5}, "[5]"),
            (lambda v: Collections.unmodifiableList(v), [1, "a", 2.5, True, None], "[1, a, 2.5, true, null]"),
            (lambda v: Collections.unmodifiableSet(v), {"only"}, "[only]"),
            (lambda v: Collections.unmodifiableSet(v), frozenset([1]), "[1]"),
            (lambda v: Collections.unmodifiableSet(v), {"k": 1}.keys(), "[k]"),
            (lambda v: Collections.unmodifiableCollection(v), [1, 2], "[1, 2]"),
            (lambda v: String.join("-", v), (c for c in "abc"), "a-b-c"),
            (lambda v: String.join("-", v), iter(["x"]), "x"),
            (lambda v: ArrayList([{"a": [1, {2}]}, (3,)]), None, "[{a=[1, [2]]}, [3]]"),
        ]
        for make, value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(str(make(value)), text)
        lst = ArrayList([1])
        self.assertTrue(lst.addAll([7, 8]))
        self.assertEqual(list(lst), [1, 7, 8])
        self.assertEqual(Collections.max([3, 9, 2]), 9)
        self.assertTrue(jclass("java.util.HashSet")([1, 2]).containsAll({2}))

    def test_the_copy_is_java_data(self):
        m = Collections.unmodifiableMap({"n": [1, 2], "s": {"x"}, "m": {"k": "v"}})
        self.assertIsInstance(m.get("n"), jclass("java.util.List"))
        self.assertIsInstance(m.get("s"), jclass("java.util.Set"))
        self.assertIsInstance(m.get("m"), jclass("java.util.Map"))
        self.assertEqual(m.get("m").get("k"), "v")
        # A collection element of an array.
        maps = jarray("Ljava/util/Map;")([{"a": 1}, None])
        self.assertEqual((maps[0].get("a"), maps[1]), (1, None))

    def test_mutations_stay_on_their_side(self):
        items = [3, 1, 2]
        Collections.sort(items)          # Java sorts its copy
        self.assertEqual(items, [3, 1, 2])
        source = {"a": 1}
        copy = HashMap(source)
        source["b"] = 2
        copy.put("c", 3)
        self.assertEqual((source, dict(copy)), ({"a": 1, "b": 2}, {"a": 1, "c": 3}))

    def test_objects_stay_python_objects_where_java_wants_an_object(self):
        d, lst = {"a": 1}, [1, 2]
        h = HashMap()
        h.put("d", d)
        h.put("l", lst)
        self.assertIs(h.get("d"), d)
        self.assertIs(h.get("l"), lst)
        self.assertIs(Collections.singletonList(lst).get(0), lst)


class OverloadsKeepTheirMeaningTest(unittest.TestCase):
    def test_existing_calls_resolve_as_before(self):
        Arrays = jclass("java.util.Arrays")
        List = jclass("java.util.List")
        Objects = jclass("java.util.Objects")
        StringBuilder = jclass("java.lang.StringBuilder")
        cases = [
            ("Arrays.asList(list) spreads as varargs", lambda: Arrays.asList([1, 2]).size(), 2),
            ("List.of(list) spreads as varargs", lambda: List.of([1, 2]).size(), 2),
            ("String.join(sep, list) takes the varargs", lambda: String.join(",", ["a", "b"]), "a,b"),
            ("String.valueOf(list of chars) is char[]", lambda: String.valueOf(["a", "b"]), "ab"),
            ("StringBuilder.append(list of chars) is char[]", lambda: str(StringBuilder().append(["a"])), "a"),
            ("String.format spreads a list", lambda: String.format("%s", [1, 2]), "1"),
            ("Objects.toString(list) wraps it", lambda: Objects.toString([1]), "[1]"),
            ("Objects.hash varargs", lambda: Objects.hash(1, 2), 994),
            ("ArrayList(int) is a capacity", lambda: ArrayList(5).size(), 0),
            ("HashMap(int) is a capacity", lambda: HashMap(16).size(), 0),
            ("ArrayList.remove(int) by index", lambda: ArrayList([7, 8]).remove(0), 7),
            ("Math.max(int, int)", lambda: jclass("java.lang.Math").max(1, 2), 2),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(call(), expected)


class RefusedTest(unittest.TestCase):
    def test_non_containers_and_wrong_kinds_are_refused(self):
        cases = [
            (lambda: ArrayList("abc"), TypeError),            # a str is not a list of chars
            (lambda: ArrayList(b"abc"), TypeError),
            (lambda: Collections.unmodifiableList({1, 2}), TypeError),   # a set is not a List
            (lambda: Collections.unmodifiableSet([1, 2]), TypeError),    # a list is not a Set
            (lambda: Collections.unmodifiableCollection({"a": 1}), TypeError),  # keys alone
            (lambda: String.join(",", 5), TypeError),
            (lambda: Collections.unmodifiableList(object()), TypeError),
        ]
        for call, error in cases:
            with self.subTest(call=call):
                self.assertRaises(error, call)

    def test_a_failing_container_check_is_not_a_refusal(self):
        class Unknowable:
            @property
            def __class__(self):
                raise RuntimeError("no class today")

        cases = [
            ("one overload", lambda: Collections.unmodifiableList(Unknowable())),
            ("overload choice", lambda: String.join(",", Unknowable())),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(RuntimeError, "no class today"):
                    call()

    def test_ints_beyond_64_bits_are_big_integers_in_every_position(self):
        BigInteger = jclass("java.math.BigInteger")
        big = 2 ** 70
        cases = [
            (lambda: ArrayList([1, big]).get(1), "item of a list"),
            (lambda: HashMap({"k": big}).get("k"), "value of a dict"),
            (lambda: next(iter(HashMap({big: 1}).keySet())), "key of a dict"),
            (lambda: next(iter(jclass("java.util.HashSet")({big}))), "member of a set"),
            (lambda: ArrayList([[0, big]]).get(0).get(1), "item of a nested list"),
        ]
        for call, where in cases:
            with self.subTest(where):
                element = call()
                self.assertIsInstance(element, BigInteger)
                self.assertEqual(element.toString(), str(big))

    def test_a_container_that_holds_itself(self):
        loop = [1]
        loop.append(loop)
        looped = {"a": 1}
        looped["me"] = [looped]
        for value in (loop, looped):
            with self.subTest(value=type(value).__name__):
                with self.assertRaisesRegex(ValueError, "holds itself"):
                    HashMap(value) if isinstance(value, dict) else ArrayList(value)
        # The same object twice is no loop.
        shared = [1]
        self.assertEqual(str(ArrayList([shared, shared])), "[[1], [1]]")


if __name__ == "__main__":
    unittest.main()
