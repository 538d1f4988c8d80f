package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.math.BigDecimal;
import java.time.Duration;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.UUID;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Java types of the package's table of conversions, both ways. */
public class ConvertedTypesTest {
    private static Python py;
    // Whether two Python values are of one type and print alike: a Decimal's
    // scale shows in its repr, where == would ignore it.
    private static PyObject same;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        py.exec("import datetime, decimal, uuid");
        same = py.eval("lambda a, b: (type(a) is type(b) and repr(a) == repr(b)) or (repr(a), repr(b))");
    }

    // A Python expression and the Java value it stands for, each way.
    static Stream<Arguments> values() {
        return Stream.of(
                Arguments.of("datetime.timedelta(days=1, seconds=2, microseconds=3)", Duration.ofSeconds(86402, 3000)),
                Arguments.of("datetime.timedelta(microseconds=-1)", Duration.ofNanos(-1000)),
                Arguments.of("datetime.timedelta(0)", Duration.ZERO),
                Arguments.of("datetime.timedelta.max", Duration.ofSeconds(999999999L * 86400 + 86399, 999999000)),
                Arguments.of("datetime.timedelta.min", Duration.ofDays(-999999999)),
                Arguments.of("decimal.Decimal('1.50')", new BigDecimal("1.50")),
                Arguments.of("decimal.Decimal('1E+3')", new BigDecimal("1E+3")),
                Arguments.of("decimal.Decimal('-0.000000000000000000001234')",
                        new BigDecimal("-0.000000000000000000001234")),
                Arguments.of("decimal.Decimal('123456789012345678901234567890.123456789')",
                        new BigDecimal("123456789012345678901234567890.123456789")),
                Arguments.of("decimal.Decimal(0)", BigDecimal.ZERO),
                Arguments.of("uuid.UUID('ffffffff-0000-4000-8000-00000000ffff')",
                        UUID.fromString("ffffffff-0000-4000-8000-00000000ffff")),
                Arguments.of("uuid.UUID(int=1)", new UUID(0, 1)),
                Arguments.of("uuid.UUID(int=(1 << 128) - 1)", new UUID(-1, -1)));
    }

    private static void assertSame(PyObject expected, PyObject actual) {
        PyObject verdict = same.call(expected, actual);
        assertEquals("True", verdict.repr(), verdict.repr());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("values")
    void pythonValuesConvertToTheirJavaType(String expression, Object java) {
        PyObject value = py.eval(expression);
        assertEquals(java, value.toJava(java.getClass()));
        assertEquals(java, value.toPlainJava());
        assertEquals(Collections.singletonList(java), py.eval("[" + expression + "]").toPlainJava());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("values")
    void javaValuesConvertToTheirPythonType(String expression, Object java) {
        PyObject expected = py.eval(expression);
        assertSame(expected, PyObject.fromPlainJava(java));
        assertSame(expected, PyObject.fromJava(java));
        PyObject identity = py.eval("lambda a, b=None: (a, b)");
        PyObject pair = identity.call(java, new Kwarg("b", java));
        assertSame(expected, pair.asList().get(0));
        assertSame(expected, pair.asList().get(1));
        assertSame(py.eval("[" + expression + "]"), PyObject.fromPlainJava(Arrays.asList(java)));
        assertTrue(expected.equals(java));
    }

    // Overloads that a converted value meets, each returning what it took.
    public static final class LongObjectDuration {
        public static String pick(long x) {
            return "long";
        }

        public static String pick(Object x) {
            return "Object " + (x instanceof PyObject ? "PyObject" : x.getClass().getSimpleName());
        }

        public static String pick(Duration x) {
            return "Duration " + x;
        }
    }

    public static final class LongObject {
        public static String pick(long x) {
            return "long";
        }

        public static String pick(Object x) {
            return LongObjectDuration.pick(x);
        }
    }

    public static final class DoubleBigDecimal {
        public static String pick(double x) {
            return "double " + x;
        }

        public static String pick(BigDecimal x) {
            return "BigDecimal " + x;
        }
    }

    public static final class NumberOnly {
        public static String pick(Number x) {
            return x.getClass().getSimpleName() + " " + x;
        }
    }

    public static final class Fields {
        public static Duration duration;
        public static BigDecimal amount;
        public static Object any;
    }

    static Stream<Arguments> overloads() {
        return Stream.of(
                Arguments.of("LongObjectDuration", "datetime.timedelta(seconds=90)", "Duration PT1M30S"),
                Arguments.of("LongObjectDuration", "5", "long"),
                Arguments.of("LongObject", "datetime.timedelta(seconds=90)", "Object PyObject"),
                Arguments.of("DoubleBigDecimal", "decimal.Decimal('1.50')", "BigDecimal 1.50"),
                Arguments.of("DoubleBigDecimal", "1.5", "double 1.5"),
                Arguments.of("NumberOnly", "decimal.Decimal('1.50')", "BigDecimal 1.50"),
                Arguments.of("NumberOnly", "2**70", "BigInteger 1180591620717411303424"));
    }

    @ParameterizedTest(name = "{0}.pick({1})")
    @MethodSource("overloads")
    void overloadsChooseByJavasRules(String fixture, String argument, String expected) {
        PyObject pick = py.eval("lambda name, arg: __import__('java').jclass("
                + "'com.kavreen.python.tests.ConvertedTypesTest$' + name).pick(arg)");
        assertEquals(expected, pick.call(fixture, py.eval(argument)).toString());
    }

    @Test
    void fieldsOfAConvertedTypeTakeItsPythonValues() {
        py.exec("from java import jclass\n"
                + "Fields = jclass('com.kavreen.python.tests.ConvertedTypesTest$Fields')\n"
                + "Fields.duration = datetime.timedelta(milliseconds=1500)\n"
                + "Fields.amount = decimal.Decimal('-2.500')\n"
                + "Fields.any = datetime.timedelta(1)\n");
        assertEquals(Duration.ofMillis(1500), Fields.duration);
        assertEquals(new BigDecimal("-2.500"), Fields.amount);
        // Where Java takes any object, the Python object stays itself.
        assertTrue(Fields.any instanceof PyObject, String.valueOf(Fields.any));
    }

    static Stream<Arguments> badPythonValues() {
        return Stream.of(
                Arguments.of("decimal.Decimal('NaN')", BigDecimal.class, "ValueError"),
                Arguments.of("decimal.Decimal('-Infinity')", BigDecimal.class, "ValueError"),
                Arguments.of("decimal.Decimal('sNaN')", BigDecimal.class, "ValueError"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badPythonValues")
    void pythonValuesWithoutAJavaCounterpartRaise(String expression, Class<?> type, String error) {
        PyObject value = py.eval(expression);
        PyException e = assertThrows(PyException.class, () -> value.toJava(type));
        assertTrue(e.getMessage().startsWith(error), e.getMessage());
        PyException plain = assertThrows(PyException.class, value::toPlainJava);
        assertTrue(plain.getMessage().startsWith(error), plain.getMessage());
    }

    static Stream<Arguments> badJavaValues() {
        return Stream.of(
                Arguments.of(Duration.ofNanos(1), "ValueError"),
                Arguments.of(Duration.ofSeconds(-5, 999), "ValueError"),
                Arguments.of(Duration.ofDays(1000000000L), "OverflowError"),
                Arguments.of(Duration.ofSeconds(Long.MIN_VALUE), "OverflowError"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badJavaValues")
    void javaValuesWithoutAPythonCounterpartRaise(Object java, String error) {
        PyException e = assertThrows(PyException.class, () -> PyObject.fromPlainJava(java));
        assertTrue(e.getMessage().startsWith(error), e.getMessage());
        List<Object> nested = Arrays.asList(1, java);
        assertThrows(PyException.class, () -> PyObject.fromPlainJava(nested));
        assertThrows(PyException.class, () -> py.eval("id").call(java));
    }
}
