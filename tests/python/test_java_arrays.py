"""Java arrays in Python: creation, views, indexing, conversion, +."""
import unittest

from java import JavaArray, jarray, jclass


class ArrayTest(unittest.TestCase):
    def test_creation_from_sequences_and_lengths(self):
        cases = [("Z", [True, False]), ("B", [-128, 0, 127]), ("C", ["a", "\u00e9"]), ("S", [-2, 300]),
                 ("I", [1, 2, 3]), ("J", [2 ** 62, -1]), ("F", [0.5, -1.0]), ("D", [1e300, 0.25]),
                 ("Ljava/lang/String;", ["x", None, "\U0001F600"]), ("Ljava/lang/Object;", [1, "two", None]),
                 ("[I", [[1], [2, 3]])]
        for sig, items in cases:
            with self.subTest(sig=sig):
                array = jarray(sig)(items)
                self.assertIsInstance(array, JavaArray)
                self.assertEqual(len(array), len(items))
                self.assertEqual(list(array), items)
                self.assertEqual(array, items)
                self.assertEqual(array, tuple(items))
        self.assertEqual(list(jarray("I")(3)), [0, 0, 0])
        self.assertEqual(list(jarray("Ljava/lang/String;")(2)), [None, None])
        self.assertEqual(list(jarray("B")(b"\x01\xff")), [1, -1])
        self.assertEqual(list(jarray("C")("a\U0001F600")), ["a", "\ud83d", "\ude00"])
        self.assertEqual(jarray("I")([1]).__class__.__javaname__, "[I")

    def test_creation_errors(self):
        cases = [("I", ["1"], TypeError), ("I", [2 ** 31], OverflowError), ("B", [200], OverflowError),
                 ("Z", [1], TypeError), ("C", ["ab"], TypeError), ("F", [1e300], OverflowError),
                 ("Ljava/lang/String;", [5], TypeError), ("I", 5.0, TypeError), ("I", -1, ValueError)]
        for sig, arg, error in cases:
            with self.subTest(sig=sig, arg=arg):
                with self.assertRaises(error):
                    jarray(sig)(arg)
        with self.assertRaises(TypeError):
            jarray("V")
        with self.assertRaises(TypeError):
            jarray("I")()

    def test_indexing(self):
        array = jarray("I")([10, 20, 30])
        self.assertEqual((array[0], array[-1], array[-3]), (10, 30, 10))
        self.assertEqual(array[1:], [20, 30])
        for index in [3, -4, 2 ** 40]:
            with self.subTest(index=index):
                with self.assertRaises(IndexError):
                    array[index]
                with self.assertRaises(IndexError):
                    array[index] = 1
        array[-1] = 31
        array[0:2] = [11, 21]
        self.assertEqual(list(array), [11, 21, 31])
        for value, error in [("x", TypeError), (2 ** 31, OverflowError), (1.5, TypeError), (None, TypeError)]:
            with self.subTest(value=value):
                with self.assertRaises(error):
                    array[0] = value
        with self.assertRaises(TypeError):
            del array[0]
        strings = jarray("Ljava/lang/String;")(["a"])
        strings[0] = "b\U0001F600"
        self.assertEqual(strings[0], "b\U0001F600")
        with self.assertRaises(TypeError):
            strings[0] = 5
        objects = jarray("Ljava/lang/Object;")(["a"])
        objects[0] = {"py": 1}
        self.assertEqual(objects[0], {"py": 1})

    def test_iteration_of_long_primitive_arrays(self):
        values = list(range(-500, 1500))
        self.assertEqual(list(jarray("I")(values)), values)
        self.assertEqual(sum(jarray("J")(values)), sum(values))
        self.assertEqual([x for x in jarray("D")([0.5] * 1000)], [0.5] * 1000)

    def test_views_of_existing_arrays(self):
        Object = jarray("Ljava/lang/Object;")
        source = jarray("Ljava/lang/String;")(["a", "b"])
        view = Object(instance=source._pelsor_this)
        self.assertIsInstance(view, Object)
        self.assertEqual(list(view), ["a", "b"])
        view[0] = "z"
        self.assertEqual(source[0], "z")
        with self.assertRaises(jclass("java.lang.ArrayStoreException")):
            view[0] = 5
        for bad in [{"instance": "not a ref"}, {"instance": jclass("java.util.ArrayList")()._pelsor_this}]:
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    Object(**bad)
        with self.assertRaises(TypeError):
            Object([1], instance=source._pelsor_this)

    def test_concatenation(self):
        array = jarray("I")([3, 4])
        cases = [([1, 2] + array, [1, 2, 3, 4], list), ((1, 2) + array, (1, 2, 3, 4), tuple),
                 (array + [5], [3, 4, 5], jarray("I")), (array + array, [3, 4, 3, 4], jarray("I"))]
        for result, items, kind in cases:
            with self.subTest(kind=kind):
                self.assertIs(type(result), kind)
                self.assertEqual(list(result), list(items))
        with self.assertRaises(TypeError):
            array + 5
        with self.assertRaises(TypeError):
            array + ["x"]
        with self.assertRaises(TypeError):
            hash(array)

    def test_returned_arrays_and_lists_where_arrays_are_wanted(self):
        Arrays = jclass("java.util.Arrays")
        self.assertEqual(Arrays.toString([3, 1, 2]), "[3, 1, 2]")
        numbers = jarray("I")([3, 1, 2])
        Arrays.sort(numbers)
        self.assertEqual(list(numbers), [1, 2, 3])
        split = jclass("java.lang.String").split("a,b,c", ",")
        self.assertIsInstance(split, jarray("Ljava/lang/String;"))
        self.assertEqual(split, ["a", "b", "c"])
        self.assertEqual(Arrays.asList(["x", "y"]).size(), 2)
        self.assertEqual(jclass("java.lang.String")(b"hi", "UTF-8"), "hi")


if __name__ == "__main__":
    unittest.main()
