"""Overload choice by Java's rules: exact matches win, widening beats
boxing, lossy narrowing is refused, bool is only boolean, a one-character
str is a char only where no String fits, None fits any reference type, and
varargs take the trailing arguments."""
import unittest

from java import jarray, jclass


class OverloadTest(unittest.TestCase):
    def test_math(self):
        Math = jclass("java.lang.Math")
        cases = [
            (Math.max, (1, 2), 2, int),               # max(int, int)
            (Math.max, (2 ** 40, 1), 2 ** 40, int),   # max(long, long)
            (Math.max, (1, 2.5), 2.5, float),         # max(double, double)
            (Math.abs, (-7,), 7, int),
            (Math.abs, (-2.5,), 2.5, float),
            (Math.round, (2.5,), 3, int),             # round(double) -> long
            (Math.sqrt, (16,), 4.0, float),           # int widens to double
            (Math.floorMod, (-7, 3), 2, int),
        ]
        for method, args, result, kind in cases:
            with self.subTest(method=method.__name__, args=args):
                value = method(*args)
                self.assertEqual(value, result)
                self.assertIs(type(value), kind)
        # Integer.MIN_VALUE stays an int: abs(int) overflows as Java's does.
        self.assertEqual(Math.abs(-2 ** 31), -2 ** 31)
        self.assertEqual(Math.abs(-2 ** 31 - 1), 2 ** 31 + 1)

    def test_string_builder(self):
        StringBuilder = jclass("java.lang.StringBuilder")
        cases = [("text", "text"), (5, "5"), (2 ** 40, str(2 ** 40)), (1.5, "1.5"), (True, "true"),
                 (None, None), (jarray("C")("hi"), "hi"), (StringBuilder("sb"), "sb"),
                 (jclass("java.util.ArrayList")(), "[]")]
        for value, text in cases:
            with self.subTest(value=value):
                sb = StringBuilder()
                if text is None:
                    # append(String), append(CharSequence), append(char[])... fit null equally.
                    with self.assertRaisesRegex(TypeError, "ambiguous"):
                        sb.append(value)
                    continue
                self.assertEqual(str(sb.append(value)), text)
        sb = StringBuilder("ab")
        sb.setCharAt(0, "X")  # only a char fits
        sb.insert(0, "c")     # insert(int, String): the str stays a String
        self.assertEqual(str(sb), "cXb")
        self.assertEqual(sb.indexOf("b"), 2)

    def test_array_list(self):
        items = jclass("java.util.ArrayList")()
        self.assertTrue(items.add("a"))
        items.add(0, "b")      # add(int, Object)
        items.add(7)
        self.assertEqual(list(items), ["b", "a", 7])
        self.assertEqual(items.remove(0), "b")  # remove(int): the index
        self.assertTrue(items.remove("a"))      # remove(Object)
        self.assertEqual(list(items), [7])
        self.assertEqual(items.indexOf(7), 0)
        items.add(None)
        self.assertIsNone(items.get(1))

    def test_string_format_varargs(self):
        String = jclass("java.lang.String")
        cases = [(("plain",), "plain"), (("%s-%s", "a", "b"), "a-b"), (("%d %s", 5, True), "5 true"),
                 (("%.2f", 2.5), "2.50"), (("%s %s", "x", None), "x null"),
                 (("%s|%s", ["a", "b"]), "a|b"),  # a list fills the Object[] itself
                 (("%s", jarray("Ljava/lang/Object;")(["arr"])), "arr"),
                 ((jclass("java.util.Locale").ROOT, "%s", "loc"), "loc")]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(String.format(*args), text)

    def test_conversion_rules(self):
        Boolean = jclass("java.lang.Boolean")
        Character = jclass("java.lang.Character")
        Integer = jclass("java.lang.Integer")
        self.assertEqual(Boolean.toString(True), "true")
        self.assertEqual(Character.isDigit("7"), True)
        self.assertEqual(Character.toChars(0x1F600), jarray("C")("\U0001F600"))
        self.assertEqual(Integer.valueOf("12"), 12)
        self.assertEqual(Integer.valueOf(12), 12)
        self.assertEqual(jclass("java.lang.Short").valueOf(12), 12)  # narrowing that loses nothing
        self.assertEqual(jclass("java.lang.Float").valueOf(0.5), 0.5)
        self.assertEqual(jclass("java.util.Objects").toString(None, "dflt"), "dflt")
        self.assertEqual(jclass("java.lang.String").valueOf(jclass("java.util.Collections").emptyList()), "[]")

    def test_refusals_list_the_candidates(self):
        Math = jclass("java.lang.Math")
        Integer = jclass("java.lang.Integer")
        Boolean = jclass("java.lang.Boolean")
        cases = [
            (Math.max, ("1", 2), "max\\(int, int\\)"),
            (Math.max, (True, 2), "max\\(double, double\\)"),   # bool is no number
            (Integer.toString, (1.5,), "toString\\(int\\)"),     # no lossy narrowing
            (Boolean.valueOf, (1,), "valueOf\\(boolean\\)"),     # an int is no boolean
            (Math.abs, (), "abs\\(long\\)"),
        ]
        for method, args, listed in cases:
            with self.subTest(method=method.__name__, args=args):
                with self.assertRaisesRegex(TypeError, listed):
                    method(*args)
        with self.assertRaisesRegex(TypeError, "no constructor java.lang.StringBuilder.*takes \\(float\\)"):
            jclass("java.lang.StringBuilder")(1.5)

    def test_null_takes_the_most_specific_overload(self):
        # valueOf(char[]) is more specific than valueOf(Object), as in Java.
        with self.assertRaises(jclass("java.lang.NullPointerException")):
            jclass("java.lang.String").valueOf(None)


if __name__ == "__main__":
    unittest.main()
