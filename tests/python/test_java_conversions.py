"""Python values of the converted Java types meeting Java methods: the
arguments that convert, the ones that stay Python objects, and bad input."""
import datetime
import decimal
import unittest
import uuid

from java import jclass

Duration = jclass("java.time.Duration")
BigDecimal = jclass("java.math.BigDecimal")
ArrayList = jclass("java.util.ArrayList")
UUID = jclass("java.util.UUID")


class Delta(datetime.timedelta):
    pass


class Amount(decimal.Decimal):
    pass


class ArgumentsTest(unittest.TestCase):
    def test_values_convert_where_java_names_their_type(self):
        cases = [(lambda: Duration.ZERO.plus(datetime.timedelta(days=-1, microseconds=5)).toNanos(),
                  -86400 * 10 ** 9 + 5000),
                 (lambda: Duration.ZERO.plus(Delta(seconds=3)).getSeconds(), 3),
                 (lambda: Duration.ofSeconds(5).compareTo(datetime.timedelta(seconds=5)), 0),
                 (lambda: BigDecimal.ONE.add(decimal.Decimal("1.50")).toString(), "2.50"),
                 (lambda: BigDecimal.ONE.add(Amount("-1E+2")).toString(), "-99"),
                 (lambda: BigDecimal("0.10").equals(decimal.Decimal("0.1")), False),  # Object: kept as Python's
                 (lambda: BigDecimal("0.10").compareTo(decimal.Decimal("0.1")), 0),
                 (lambda: BigDecimal("1.5").scale(), 1),
                 (lambda: UUID(0, 5).compareTo(uuid.UUID(int=5)), 0),
                 (lambda: UUID.fromString("80000000-0000-0000-0000-000000000000")
                  .compareTo(uuid.UUID(int=1 << 127)), 0)]
        for i, (call, expected) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(call(), expected)

    def test_where_java_takes_any_object_the_python_object_stays(self):
        holder = ArrayList()
        for value in (datetime.timedelta(1), decimal.Decimal("0.1"), Delta(2), uuid.uuid4()):
            with self.subTest(value=value):
                holder.add(value)
                self.assertIs(holder.get(holder.size() - 1), value)

    def test_values_without_a_java_counterpart_raise(self):
        cases = [(lambda: BigDecimal.ONE.add(decimal.Decimal("NaN")), ValueError, "Decimal\\('NaN'\\)"),
                 (lambda: BigDecimal.ONE.add(decimal.Decimal("Infinity")), ValueError, "java.math.BigDecimal"),
                 (lambda: BigDecimal.ONE.add(decimal.Decimal("-sNaN")), ValueError, "sNaN"),
                 (lambda: Duration.ZERO.plus(1.5), TypeError, "plus"),
                 (lambda: Duration.ZERO.plus(datetime.date.today()), TypeError, "plus")]
        for i, (call, error, message) in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaisesRegex(error, message):
                    call()


if __name__ == "__main__":
    unittest.main()
