package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Deep copies of plain data, BigInteger and byte[] across the languages. */
class PlainJavaTest {
    private static Python py;

    @BeforeAll
    static void start() {
        py = TestPython.start();
    }

    private static Map<Object, Object> map(Object... keysAndValues) {
        Map<Object, Object> m = new LinkedHashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            m.put(keysAndValues[i], keysAndValues[i + 1]);
        }
        return m;
    }

    // A Python expression and the plain Java value it copies to.
    static Stream<Arguments> plainValues() {
        return Stream.of(
                Arguments.of("{'z': 1, 'a': [1, 2.5, True, None], 'c': {'x'}}",
                        map("z", 1L, "a", Arrays.asList(1L, 2.5, true, null),
                                "c", new LinkedHashSet<>(Collections.singleton("x")))),
                Arguments.of("(1, 'two', (3,))", Arrays.asList(1L, "two", Collections.singletonList(3L))),
                Arguments.of("frozenset()", Collections.emptySet()),
                Arguments.of("2**70", new BigInteger("1180591620717411303424")),
                Arguments.of("-2**63", Long.MIN_VALUE),
                Arguments.of("-2**63 - 1", new BigInteger("-9223372036854775809")),
                Arguments.of("2**63", new BigInteger("9223372036854775808")),
                Arguments.of("__import__('collections').OrderedDict([(2, 'b'), (1, 'a')])", map(2L, "b", 1L, "a")),
                Arguments.of("{(1, 2): 'pair'}", map(Arrays.asList(1L, 2L), "pair")),
                Arguments.of("'\\u00e9\\U0001F600'", "\u00e9\uD83D\uDE00"),
                Arguments.of("None", null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("plainValues")
    void pythonDataCopiesToPlainJavaValues(String expression, Object expected) {
        PyObject value = py.eval(expression);
        Object plain = value == null ? null : value.toPlainJava();
        assertEquals(expected, plain);
        if (expected instanceof Map) {
            assertEquals(new ArrayList<>(((Map<?, ?>) expected).keySet()),
                    new ArrayList<>(((Map<?, ?>) plain).keySet()), "order kept");
        }
    }

    @Test
    void bytesJavaObjectsAndOtherObjects() {
        assertArrayEquals(new byte[] {0, -1}, (byte[]) py.eval("b'\\x00\\xff'").toPlainJava());
        assertArrayEquals(new byte[] {65}, (byte[]) py.eval("bytearray(b'A')").toPlainJava());
        Object sb = py.eval("[__import__('java').jclass('java.lang.StringBuilder')('held')]").toPlainJava();
        assertEquals(StringBuilder.class, ((List<?>) sb).get(0).getClass());
        Object other = ((List<?>) py.eval("[object()]").toPlainJava()).get(0);
        assertTrue(other instanceof PyObject);
    }

    @Test
    void cyclesAndDeepNestingGiveClearErrors() {
        py.exec("plain_cycle = []\nplain_cycle.append({'again': plain_cycle})\n"
                + "plain_deep = []\nfor _ in range(100000): plain_deep = [plain_deep]\n");
        PyException cycle = assertThrows(PyException.class, () -> py.eval("plain_cycle").toPlainJava());
        assertEquals("ValueError: cannot convert to plain Java values: a list contains itself", cycle.getMessage());
        PyException deep = assertThrows(PyException.class, () -> py.eval("plain_deep").toPlainJava());
        assertTrue(deep.isInstance("RecursionError"), deep.getMessage());
        assertEquals(Arrays.asList(1L), py.eval("[1]").toPlainJava());
        List<Object> javaCycle = new ArrayList<>();
        javaCycle.add(javaCycle);
        PyException back = assertThrows(PyException.class, () -> PyObject.fromPlainJava(javaCycle));
        assertTrue(back.getMessage().startsWith("ValueError: cannot convert to Python values"), back.getMessage());
        py.exec("del plain_cycle, plain_deep");
    }

    @Test
    void deepJavaNestingCopiesWithinTheLocalReferenceCapacity() throws Exception {
        // A child JVM, whose output shows what -Xcheck:jni reports.
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "plain_depth_probe");
        assertEquals(0, r.exitCode, r.output);
        assertTrue(r.lines().contains("copied 300 levels") && r.lines().contains("imported plain_depth_probe"),
                r.output);
    }

    @Test
    void javaDataCopiesToPythonValues() {
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("n", 1);
        m.put("list", Arrays.asList(1, "x", null));
        m.put("set", new TreeSet<>(Arrays.asList(2, 1)));
        m.put("bytes", new byte[] {1, 2});
        m.put("ints", new int[] {3, 4});
        m.put("array", new Object[] {"a", 2L});
        m.put("big", new BigInteger("-1180591620717411303424"));
        PyObject value = PyObject.fromPlainJava(m);
        assertEquals("{'n': 1, 'list': [1, 'x', None], 'set': {1, 2}, 'bytes': b'\\x01\\x02', 'ints': [3, 4], "
                + "'array': ['a', 2], 'big': -1180591620717411303424}", value.repr());
        assertEquals("dict", value.type().get("__name__").toString());
    }

    // Ways plain data holds a PyObject, and where the copy then holds its object.
    static Stream<Arguments> holdersOfAPyObject() {
        return Stream.of(
                Arguments.of("itself", (Function<PyObject, Object>) o -> o, "copy"),
                Arguments.of("a list", (Function<PyObject, Object>) o -> Arrays.asList(1, o), "copy[1]"),
                Arguments.of("a set", (Function<PyObject, Object>) o -> Collections.singleton(o), "next(iter(copy))"),
                Arguments.of("an array", (Function<PyObject, Object>) o -> new Object[] {o}, "copy[0]"),
                Arguments.of("a map's value", (Function<PyObject, Object>) o -> map("k", o), "copy['k']"),
                Arguments.of("a map's key", (Function<PyObject, Object>) o -> map(o, 1), "next(iter(copy))"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("holdersOfAPyObject")
    void aPyObjectInPlainDataCopiesToItsOwnObject(String name, Function<PyObject, Object> holder, String found) {
        PyObject when = py.eval("__import__('datetime').date(2024, 1, 2)");
        PyObject copy = PyObject.fromPlainJava(holder.apply(when));
        try (PyObject same = py.eval("lambda copy, when: " + found + " is when")) {
            assertTrue(same.call(copy, when).toBoolean());
        }
    }

    @Test
    void plainDataKeepingAPyObjectCopiesBack() {
        PyObject original = py.eval("{'part': __import__('fractions').Fraction(1, 3), 'n': 1}");
        Object plain = original.toPlainJava();
        assertTrue(((Map<?, ?>) plain).get("part") instanceof PyObject);
        assertEquals(original, PyObject.fromPlainJava(plain));
    }

    @Test
    void bigIntegersAndByteArraysAsArguments() {
        BigInteger big = new BigInteger("123456789012345678901234567890");
        PyObject builtins = py.getBuiltins();
        assertEquals("123456789012345678901234567890", builtins.callAttr("str", big).toString());
        assertEquals(big.negate(), builtins.callAttr("int", big.negate()).toJava(BigInteger.class));
        assertEquals(big.multiply(BigInteger.valueOf(2)),
                py.eval("lambda a, b=0: a * 2 + b").call(big, new Kwarg("b", BigInteger.ZERO))
                        .toJava(BigInteger.class));
        // Converted values after Strings and boxes, which cross as themselves.
        assertEquals("[1, 'x', <class 'int'>, <class 'int'>, <class 'bytes'>]",
                py.eval("lambda a, s, b, c=0, d=0: str([a, s, type(b), type(c), type(d)])")
                        .callAs(String.class, 1, "x", big, new Kwarg("c", big), new Kwarg("d", new byte[] {1}))
                        .replace("\"", "'"));
        assertEquals(BigInteger.valueOf(-5), PyObject.fromJava(-5).toJava(BigInteger.class));
        assertTrue(PyObject.fromJava(big).equals(big));
        assertEquals("bytes", builtins.callAttr("type", (Object) new byte[] {1}).get("__name__").toString());
        assertEquals(3, builtins.callAttr("len", (Object) new byte[] {1, 2, 3}).toInt());
        assertTrue(py.eval("b'ab'").equals(new byte[] {97, 98}));
        PyObject holder = py.eval("type('Holder', (), {})()");
        holder.put("big", big);
        assertEquals("123456789012345678901234567890", holder.get("big").toString());
        assertEquals("int", PyObject.fromJava(big).type().get("__name__").toString());
        ClassCastException e = assertThrows(ClassCastException.class,
                () -> PyObject.fromJava(1.5).toJava(BigInteger.class));
        assertTrue(e.getMessage().contains("float"), e.getMessage());
        assertThrows(ClassCastException.class, () -> PyObject.fromJava("1").toJava(BigInteger.class));
        assertEquals(BigInteger.ONE, PyObject.fromJava(1).toJava(BigInteger.class));
    }

    @Test
    void sqliteRowsAndJsonWithNoConversionHelper() {
        PyObject sqlite3 = py.getModule("sqlite3");
        PyObject json = py.getModule("json");
        PyObject db = sqlite3.callAttr("connect", ":memory:");
        db.callAttr("execute", "create table person (id integer, name text, score real, big integer)");
        List<List<Object>> people = Arrays.asList(
                Arrays.asList(1, "Ada", 9.5, 1L << 40), Arrays.asList(2, "Linus", 7.25, null));
        db.callAttr("executemany", "insert into person values (?, ?, ?, ?)", PyObject.fromPlainJava(people));
        Object rows = db.callAttr("execute", "select * from person order by id").callAttr("fetchall").toPlainJava();
        assertEquals(Arrays.asList(Arrays.asList(1L, "Ada", 9.5, 1L << 40), Arrays.asList(2L, "Linus", 7.25, null)),
                rows);
        Map<String, Object> doc = new LinkedHashMap<>();
        doc.put("rows", rows);
        doc.put("count", 2);
        String text = json.callAttr("dumps", PyObject.fromPlainJava(doc), new Kwarg("sort_keys", true)).toString();
        assertEquals("{\"count\": 2, \"rows\": [[1, \"Ada\", 9.5, 1099511627776], [2, \"Linus\", 7.25, null]]}", text);
        assertEquals(map("count", 2L, "rows", rows), json.callAttr("loads", text).toPlainJava());
        db.callAttr("close");
    }
}
