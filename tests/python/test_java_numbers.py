"""Python numbers meeting Java: typed boxes, numbers of other libraries, and
ints out of range."""
import copy
import decimal
import fractions
import pickle
import sys
import unittest

from java import JByte, JChar, JDouble, JFloat, JInt, JLong, JShort, cast, jclass

try:
    import numpy
except ImportError:
    numpy = None

Object = jclass("java.lang.Object")
Math = jclass("java.lang.Math")
Integer = jclass("java.lang.Integer")
Long = jclass("java.lang.Long")
ArrayList = jclass("java.util.ArrayList")


def java_class(value):
    """The simple name of the class Java receives for `value` as an Object."""
    return Object.getClass(value).getSimpleName()


class Index:
    """An integer of a library of its own."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class TypedBoxTest(unittest.TestCase):
    def test_each_crosses_as_the_box_it_names(self):
        cases = [(JByte(-128), "Byte"), (JShort(2 ** 15 - 1), "Short"), (JInt(-2 ** 31), "Integer"),
                 (JLong(5), "Long"), (JFloat(0.5), "Float"), (JDouble(0.5), "Double"), (JChar("x"), "Character"),
                 (cast(Integer, 5), "Integer"), (cast(Long, 1), "Long"), (Long(1), "Long"),
                 (cast(jclass("java.lang.Short"), 3), "Short"), (5, "Long"), (2 ** 63, "BigInteger")]
        for value, box in cases:
            with self.subTest(value=value):
                self.assertEqual(java_class(value), box)
                holder = ArrayList()
                holder.add(value)
                self.assertTrue(holder.contains(value))

    def test_they_are_the_plain_values_to_python(self):
        self.assertEqual(JInt(5) + 1, 6)
        self.assertIs(type(JInt(5) + 1), int)
        self.assertEqual(JDouble(0.5) * 2, 1.0)
        self.assertEqual(JChar("x") + "y", "xy")
        self.assertEqual((str(JInt(5)), repr(JInt(5)), repr(JChar("x"))), ("5", "JInt(5)", "JChar('x')"))
        self.assertEqual(hash(JLong(7)), hash(7))
        for value in (JInt(5), JDouble(2.5), JChar("x")):
            with self.subTest(value=value):
                self.assertEqual(repr(pickle.loads(pickle.dumps(value))), repr(value))
                self.assertEqual(repr(copy.copy(value)), repr(value))

    def test_a_value_the_box_cannot_hold_is_refused_when_made(self):
        cases = [(JByte, 128, OverflowError, "128 is out of range for Java byte"),
                 (JShort, -2 ** 15 - 1, OverflowError, "-32769 is out of range for Java short"),
                 (JInt, 2 ** 31, OverflowError, "2147483648 is out of range for Java int"),
                 (JLong, 2 ** 63, OverflowError, "9223372036854775808 is out of range for Java long"),
                 (JFloat, 1e39, OverflowError, "1e\\+39 is out of range for Java float"),
                 (JChar, "ab", TypeError, "Cannot convert str object to Java char"),
                 (JChar, "\U0001F600", TypeError, "Cannot convert str object to Java char"),
                 (JInt, "x", ValueError, "invalid literal")]
        for box, value, error, message in cases:
            with self.subTest(box=box.__name__, value=value):
                with self.assertRaisesRegex(error, message):
                    box(value)

    def test_overloads_choose_as_for_the_box(self):
        String = jclass("java.lang.String")
        self.assertEqual(String.valueOf(JChar("x")), "x")        # valueOf(char)
        self.assertEqual(String.valueOf(JInt(5)), "5")
        self.assertEqual(Math.max(JInt(3), JInt(4)), 4)
        self.assertEqual(Math.abs(JLong(-3)), 3)
        self.assertEqual(Long.valueOf(JInt(1)), 1)      # an int widens to long
        with self.assertRaisesRegex(TypeError, "no method java.lang.Integer.valueOf takes \\(java.JLong\\)"):
            Integer.valueOf(JLong(1))   # a long does not narrow to int


class OtherNumbersTest(unittest.TestCase):
    def test_an_object_with_index_or_float_is_a_number_where_java_wants_one(self):
        Double = jclass("java.lang.Double")
        cases = [(lambda: Math.abs(Index(-3)), 3), (lambda: Integer.toString(Index(255), 16), "ff"),
                 (lambda: Long.valueOf(Index(2 ** 40)), 2 ** 40), (lambda: Math.sqrt(fractions.Fraction(9, 4)), 1.5),
                 (lambda: Double.valueOf(decimal.Decimal("0.5")), 0.5)]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(call(), expected)
        # Where Java takes any object, it keeps the object itself.
        holder = ArrayList()
        for value in (Index(1), decimal.Decimal("0.1")):
            holder.add(value)
            self.assertIs(holder.get(holder.size() - 1), value)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_scalars(self):
        Boolean = jclass("java.lang.Boolean")
        cases = [(lambda: Math.abs(numpy.int64(-3)), 3), (lambda: Math.abs(numpy.int32(-3)), 3),
                 (lambda: Math.abs(numpy.float64(-2.5)), 2.5), (lambda: Math.abs(numpy.float32(-2.5)), 2.5),
                 (lambda: Long.valueOf(numpy.uint32(7)), 7), (lambda: Boolean.toString(numpy.bool_(True)), "true"),
                 (lambda: Math.max(numpy.int64(3), 5), 5)]
        for call, expected in cases:
            with self.subTest(expected=expected):
                result = call()
                self.assertEqual(result, expected)
                self.assertIs(type(result), type(expected))
        with self.assertRaisesRegex(OverflowError, "1099511627776 is out of range for Java int"):
            Integer.valueOf(numpy.int64(2 ** 40))
        with self.assertRaisesRegex(TypeError, "no method java.lang.Integer.valueOf takes \\(numpy.bool_\\)"):
            Integer.valueOf(numpy.bool_(True))


class OutOfRangeTest(unittest.TestCase):
    def test_an_int_only_its_range_keeps_from_every_overload(self):
        cases = [(Integer.valueOf, (2 ** 31,), "2147483648 is out of range for Java int"),
                 (Integer, (2 ** 31,), "2147483648 is out of range for Java int"),
                 (Math.abs, (-2 ** 70,), "-1180591620717411303424 is out of range for Java long"),
                 (jclass("java.lang.Short").valueOf, (2 ** 15,), "32768 is out of range for Java short"),
                 (Math.max, (1, 2 ** 64), "18446744073709551616 is out of range for Java long"),
                 (Long.valueOf, (Index(2 ** 63),), "^9223372036854775808 is out of range for Java long$")]
        for call, args, message in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(OverflowError, message):
                    call(*args)

    @unittest.skipUnless(hasattr(sys, "set_int_max_str_digits"), "no limit on an int's decimal digits")
    def test_an_int_too_long_to_print_is_named_by_its_size(self):
        with self.assertRaisesRegex(OverflowError, "^an int of 16610 bits is out of range for Java long$"):
            Long.valueOf(10 ** 5000)

    def test_any_int_meets_object(self):
        BigInteger = jclass("java.math.BigInteger")
        holder = ArrayList()
        holder.add(2 ** 100)
        self.assertIsInstance(holder.get(0), BigInteger)
        self.assertEqual(holder.get(0).toString(), str(2 ** 100))
        self.assertEqual(BigInteger.valueOf(5).add(2 ** 70).toString(), str(5 + 2 ** 70))


if __name__ == "__main__":
    unittest.main()
