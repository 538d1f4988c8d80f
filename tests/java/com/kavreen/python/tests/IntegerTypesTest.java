package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.math.BigInteger;
import java.util.Collection;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The Java types Python ints become: a Long where Java takes any object, a
 * BigInteger beyond 64 bits, and the box that a typed value names.
 */
class IntegerTypesTest {
    private static Python py;
    private static PyObject ns;

    /** Java code that Python calls, reading what arrived as Java does. */
    public static final class Receiver {
        private Receiver() {}

        public static long sum(List<Long> values) {
            long total = 0;
            for (Long v : values) {
                total += v;
            }
            return total;
        }

        public static String classes(Collection<?> values) {
            return values.stream().map(Receiver::show).collect(Collectors.joining(", "));
        }

        public static String show(Object value) {
            return value == null ? "null" : value.getClass().getSimpleName() + " " + value;
        }

        public static String supplied(Supplier<?> supplier) {
            return show(supplier.get());
        }

        public static String which(int value) {
            return "int";
        }

        public static String which(long value) {
            return "long";
        }

        public static String which(Integer value) {
            return "Integer";
        }

        public static String which(Object value) {
            return "Object " + show(value);
        }
    }

    @BeforeAll
    static void start() {
        py = TestPython.start();
        ns = py.eval("{}");
        py.exec("import java\n"
                + "from java import cast, jclass\n"
                + "Receiver = jclass('com.kavreen.python.tests.IntegerTypesTest$Receiver')\n"
                + "ArrayList = jclass('java.util.ArrayList')\n"
                + "Integer = jclass('java.lang.Integer')\n"
                + "Long = jclass('java.lang.Long')\n",
                ns);
    }

    private static PyObject eval(String expression) {
        return py.eval(expression, ns);
    }

    // Python code that reads a count from a Map<String, Long>, adds one and
    // stores it back.
    static Stream<String> mapUpdates() {
        return Stream.of(
                "m['hits'] = m['hits'] + 1",
                "m.put('hits', m.get('hits') + 1)",
                "m.merge('hits', 1, lambda a, b: a + b)",
                "m.update({'hits': m['hits'] + 1})");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("mapUpdates")
    void aMapOfLongsChangedInPythonStillHoldsLongs(String update) {
        Map<String, Long> m = new HashMap<>();
        m.put("hits", 41L);
        eval("lambda m: exec(" + PyObject.fromJava(update).repr() + ", globals(), {'m': m})").call(m);
        long hits = m.get("hits");
        assertEquals(42L, hits);
        assertEquals(Long.class, ((Object) m.get("hits")).getClass());
    }

    // A Python expression passed where Java wants a List<Long>, its sum, and
    // the elements as Java received them.
    static Stream<Arguments> longLists() {
        return Stream.of(
                Arguments.of("[1, 2, 3]", 6L, "Long 1, Long 2, Long 3"),
                Arguments.of("ArrayList([1, 2, 3])", 6L, "Long 1, Long 2, Long 3"),
                Arguments.of("[Long.valueOf(1), Long.valueOf(2)]", 3L, "Long 1, Long 2"),
                Arguments.of("[2**40, 1]", (1L << 40) + 1, "Long 1099511627776, Long 1"),
                Arguments.of("(-2**63, 2**31)", Long.MIN_VALUE + (1L << 31),
                        "Long -9223372036854775808, Long 2147483648"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("longLists")
    void aListOfLongsFromPythonSumsInJava(String list, long sum, String received) {
        assertEquals(sum, eval("Receiver.sum(" + list + ")").toLong());
        assertEquals(received, eval("Receiver.classes(" + list + ")").toString());
    }

    // A Python expression and what Java receives for it as an Object.
    static Stream<Arguments> objects() {
        return Stream.of(
                Arguments.of("5", "Long 5"),
                Arguments.of("-2**63", "Long -9223372036854775808"),
                Arguments.of("2**63", "BigInteger 9223372036854775808"),
                Arguments.of("-2**100", "BigInteger -1267650600228229401496703205376"),
                Arguments.of("True", "Boolean true"),
                Arguments.of("1.5", "Double 1.5"),
                Arguments.of("java.JByte(-128)", "Byte -128"),
                Arguments.of("java.JShort(5)", "Short 5"),
                Arguments.of("java.JInt(5)", "Integer 5"),
                Arguments.of("java.JLong(5)", "Long 5"),
                Arguments.of("java.JFloat(0.1)", "Float 0.1"),
                Arguments.of("java.JDouble(0.1)", "Double 0.1"),
                Arguments.of("java.JChar('x')", "Character x"),
                Arguments.of("cast(Integer, 5)", "Integer 5"),
                Arguments.of("cast(Long, 1)", "Long 1"),
                Arguments.of("Long(1)", "Long 1"),
                Arguments.of("Integer.valueOf(7)", "Long 7"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("objects")
    void anIntMeetingObjectIsALongUnlessItNamesItsBox(String expression, String received) {
        assertEquals(received, eval("Receiver.show(" + expression + ")").toString());
        assertEquals(received, eval("Receiver.classes([" + expression + "])").toString());
        assertEquals(received, eval("Receiver.supplied(lambda: " + expression + ")").toString());
        assertEquals(received, Receiver.show(eval(expression).toJava(Object.class)));
    }

    // Overloads of int, long, Integer and Object: exact matches stay as
    // Java's rules have them, and a typed value is chosen as its box would be.
    static Stream<Arguments> overloads() {
        return Stream.of(
                Arguments.of("5", "int"),
                Arguments.of("2**40", "long"),
                Arguments.of("2**100", "Object BigInteger 1267650600228229401496703205376"),
                Arguments.of("java.JInt(5)", "Integer"),
                Arguments.of("java.JLong(5)", "Object Long 5"),
                Arguments.of("java.JShort(5)", "Object Short 5"),
                Arguments.of("'x'", "Object String x"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("overloads")
    void typedParametersKeepTheirChoice(String expression, String chosen) {
        assertEquals(chosen, eval("Receiver.which(" + expression + ")").toString());
    }

    // toJava(Object.class) and toPlainJava() agree on every int.
    static Stream<Arguments> ints() {
        return Stream.of(
                Arguments.of("0", 0L),
                Arguments.of("2**31", 1L << 31),
                Arguments.of("2**63 - 1", Long.MAX_VALUE),
                Arguments.of("2**63", new BigInteger("9223372036854775808")),
                Arguments.of("-2**63 - 1", new BigInteger("-9223372036854775809")),
                Arguments.of("2**100", BigInteger.ONE.shiftLeft(100)),
                Arguments.of("-7**6000", BigInteger.valueOf(7).pow(6000).negate()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("ints")
    void anIntAsAnObjectIsWhatItsPlainCopyIs(String expression, Object expected) {
        PyObject value = eval(expression);
        assertEquals(expected, value.toJava(Object.class));
        assertEquals(expected, value.toPlainJava());
        assertEquals(expected, value.toJava(Number.class));
    }
}
