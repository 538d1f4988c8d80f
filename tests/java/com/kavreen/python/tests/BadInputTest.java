package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Collections;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every public method with input that must fail cleanly, and what must survive it. */
class BadInputTest {
    private static Python py;
    private static PyObject builtins;
    private static PyObject objects;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        builtins = py.getBuiltins();
        objects = py.getModule("rel_objects");
    }

    private static PyObject eval(String expression) {
        return builtins.callAttr("eval", expression, objects.get("__dict__"));
    }

    /** The interpreter still works, and the failed call left no error behind. */
    @AfterEach
    void interpreterKeepsWorking() {
        assertEquals(3, builtins.callAttr("len", "abc").toInt());
        assertEquals("(None, None, None)", objects.callAttr("handled").toString());
    }

    private static Arguments fails(String what, Class<? extends Throwable> type, String message,
            Runnable action) {
        return Arguments.of(what, type, message, action);
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                // null where a value is needed
                fails("getModule(null)", NullPointerException.class, "name", () -> py.getModule(null)),
                fails("callAttr(null)", NullPointerException.class, "name", () -> builtins.callAttr(null)),
                fails("get(null)", NullPointerException.class, "attribute name", () -> builtins.get(null)),
                fails("containsKey(null)", NullPointerException.class, "attribute name",
                        () -> builtins.containsKey(null)),
                fails("put(null, 1)", NullPointerException.class, "attribute name", () -> eval("Plain()").put(null, 1)),
                fails("remove(null)", NullPointerException.class, "attribute name", () -> builtins.remove(null)),
                fails("toJava(null)", NullPointerException.class, "klass", () -> eval("1").toJava(null)),
                fails("toInt() of None", NullPointerException.class, null, () -> eval("None").toInt()),
                // wrong types
                fails("get(42)", ClassCastException.class, "attribute names are strings", () -> builtins.get(42)),
                fails("get(a PyObject)", ClassCastException.class,
                        "attribute names are strings, not com.kavreen.python.PyObject",
                        () -> builtins.get(eval("'abs'"))),
                fails("containsKey(42)", ClassCastException.class, "attribute names are strings",
                        () -> builtins.containsKey(42)),
                fails("remove(42)", ClassCastException.class, "attribute names are strings",
                        () -> builtins.remove(42)),
                fails("toInt() of str", ClassCastException.class, "TypeError", () -> eval("'1'").toInt()),
                fails("toBoolean() of int", ClassCastException.class, "TypeError", () -> eval("1").toBoolean()),
                fails("toDouble() of str", ClassCastException.class, "TypeError", () -> eval("'1.0'").toDouble()),
                fails("toChar() of int", ClassCastException.class, "TypeError", () -> eval("65").toChar()),
                fails("toChar() of two characters", PyException.class, "", () -> eval("'ab'").toChar()),
                fails("toJava(Integer) of str", ClassCastException.class, "TypeError",
                        () -> eval("'x'").toJava(Integer.class)),
                fails("toJava(String) of a Python object", ClassCastException.class, "TypeError",
                        () -> eval("Plain()").toJava(String.class)),
                fails("call() of an int", PyException.class, "TypeError: 'int' object is not callable",
                        () -> eval("1").call()),
                fails("call() with a repeated keyword", PyException.class, "SyntaxError: keyword argument repeated",
                        () -> builtins.get("dict").call(new Kwarg("a", 1), new Kwarg("a", 2))),
                fails("call() with a positional after a keyword", PyException.class,
                        "SyntaxError: positional argument follows keyword argument",
                        () -> builtins.get("dict").call(new Kwarg("a", 1), 2)),
                fails("callAttr() of a missing attribute", PyException.class, "AttributeError",
                        () -> builtins.callAttr("no_such_function")),
                fails("put() of a read-only attribute", PyException.class, "AttributeError",
                        () -> eval("1").put("real", 2)),
                fails("clear()", UnsupportedOperationException.class, null, () -> eval("Plain()").clear()),
                // each primitive's boundaries
                fails("toByte() of 128", PyException.class, "", () -> eval("128").toByte()),
                fails("toByte() of -129", PyException.class, "", () -> eval("-129").toByte()),
                fails("toShort() of 32768", PyException.class, "", () -> eval("32768").toShort()),
                fails("toShort() of -32769", PyException.class, "", () -> eval("-32769").toShort()),
                fails("toInt() of 2**31", PyException.class, "", () -> eval("2**31").toInt()),
                fails("toInt() of -2**31-1", PyException.class, "", () -> eval("-2**31-1").toInt()),
                fails("toLong() of 2**63", PyException.class, "", () -> eval("2**63").toLong()),
                fails("toLong() of -2**63-1", PyException.class, "", () -> eval("-2**63-1").toLong()),
                fails("toChar() of chr(0x10000)", PyException.class, "", () -> eval("chr(0x10000)").toChar()),
                fails("toFloat() of 1e39", PyException.class, "", () -> eval("1e39").toFloat()),
                fails("toFloat() of -1e39", PyException.class, "", () -> eval("-1e39").toFloat()),
                fails("toLong() of 10**100", PyException.class, "", () -> eval("10**100").toLong()),
                fails("toDouble() of 10**400", PyException.class, "OverflowError", () -> eval("10**400").toDouble()),
                fails("toInt() of NaN", ClassCastException.class, "", () -> eval("float('nan')").toInt()),
                fails("toLong() of infinity", ClassCastException.class, "", () -> eval("float('inf')").toLong()),
                // text that cannot name a module
                fails("getModule(\"\")", PyException.class, "ValueError: Empty module name", () -> py.getModule("")),
                fails("getModule of a non-BMP name", PyException.class,
                        "ModuleNotFoundError: No module named 'no_\uD83D\uDE00'", () -> py.getModule("no_\uD83D\uDE00")),
                fails("getModule of a lone surrogate", PyException.class, "",
                        () -> py.getModule("no_\uD800")),
                // objects whose special methods raise
                fails("toString() raising __str__", PyException.class, "ValueError: __str__",
                        () -> eval("Raising()").toString()),
                fails("repr() raising __repr__", PyException.class, "ValueError: __repr__",
                        () -> eval("Raising()").repr()),
                fails("equals() raising __eq__", PyException.class, "ValueError: __eq__",
                        () -> eval("Raising()").equals(eval("Plain()"))),
                fails("hashCode() raising __hash__", PyException.class, "ValueError: __hash__",
                        () -> eval("Raising()").hashCode()),
                fails("toInt() raising __int__", PyException.class, "ValueError: __", () -> eval("Raising()").toInt()),
                fails("toDouble() of an object with __float__", ClassCastException.class, "TypeError",
                        () -> eval("Raising()").toDouble()),
                fails("toBoolean() raising __bool__", ClassCastException.class, "",
                        () -> eval("Raising()").toBoolean()),
                fails("get() raising __getattr__", PyException.class, "ValueError: __getattr__ missing",
                        () -> eval("Raising()").get("missing")),
                fails("callAttr() raising __getattr__", PyException.class, "ValueError: __getattr__ missing",
                        () -> eval("Raising()").callAttr("missing")),
                fails("dir() raising __dir__", PyException.class, "ValueError: __dir__", () -> eval("Raising()").dir()),
                fails("call() raising __call__", PyException.class, "ValueError: __call__",
                        () -> eval("Raising()").call()),
                // errors that must not end the process
                fails("RecursionError", PyException.class, "RecursionError: maximum recursion depth exceeded",
                        () -> objects.callAttr("recurse")),
                fails("SystemExit", PyException.class, "SystemExit: 3", () -> objects.callAttr("exit_", 3)),
                fails("KeyboardInterrupt", PyException.class, "KeyboardInterrupt", () -> objects.callAttr("interrupt")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failsWithTheDocumentedException(String what, Class<? extends Throwable> type, String message,
            Runnable action) {
        Throwable e = assertThrows(type, action::run);
        assertEquals(type, e.getClass(), what);
        if (message != null) {
            assertTrue(String.valueOf(e.getMessage()).startsWith(message), e.getMessage());
        }
    }

    static Stream<Arguments> closedUses() {
        Stream<Consumer<PyObject>> uses = Stream.of(PyObject::id, PyObject::type, o -> o.equals(builtins),
                PyObject::hashCode, PyObject::toString, PyObject::repr, o -> o.toJava(Object.class),
                PyObject::toBoolean, PyObject::toByte, PyObject::toChar, PyObject::toShort, PyObject::toInt,
                PyObject::toLong, PyObject::toFloat, PyObject::toDouble, PyObject::call, o -> o.callAttr("add"),
                o -> o.containsKey("value"), o -> o.get("value"), o -> o.put("value", 1), o -> o.remove("value"),
                o -> o.putAll(Collections.singletonMap("value", null)), PyObject::dir, PyObject::size,
                PyObject::isEmpty, o -> o.containsValue(null), o -> o.keySet().iterator(),
                o -> o.values().iterator(), o -> o.entrySet().iterator(), PyObject::fromJava,
                o -> builtins.callAttr("id", o), o -> builtins.callAttr("id", new Kwarg("x", o)),
                o -> builtins.put("x", o), builtins::equals);
        return uses.map(use -> Arguments.of(use));
    }

    @ParameterizedTest
    @MethodSource("closedUses")
    void aClosedObjectRaisesIllegalState(Consumer<PyObject> use) {
        PyObject o = objects.callAttr("Plain", 1);
        o.close();
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> use.accept(o));
        assertEquals("PyObject is closed", e.getMessage());
    }

    static Stream<Arguments> edgeValues() {
        return Stream.of(
                Arguments.of(Byte.MIN_VALUE, "-128", (Function<PyObject, Object>) PyObject::toByte),
                Arguments.of(Byte.MAX_VALUE, "127", (Function<PyObject, Object>) PyObject::toByte),
                Arguments.of(Short.MIN_VALUE, "-32768", (Function<PyObject, Object>) PyObject::toShort),
                Arguments.of(Short.MAX_VALUE, "32767", (Function<PyObject, Object>) PyObject::toShort),
                Arguments.of(Integer.MIN_VALUE, "-2147483648", (Function<PyObject, Object>) PyObject::toInt),
                Arguments.of(Integer.MAX_VALUE, "2147483647", (Function<PyObject, Object>) PyObject::toInt),
                Arguments.of(Long.MIN_VALUE, "-9223372036854775808", (Function<PyObject, Object>) PyObject::toLong),
                Arguments.of(Long.MAX_VALUE, "9223372036854775807", (Function<PyObject, Object>) PyObject::toLong),
                Arguments.of(Character.MIN_VALUE, "'\\x00'", (Function<PyObject, Object>) PyObject::toChar),
                Arguments.of(Character.MAX_VALUE, "'\\uffff'", (Function<PyObject, Object>) PyObject::toChar),
                Arguments.of('\uD800', "'\\ud800'", (Function<PyObject, Object>) PyObject::toChar),
                Arguments.of(Float.MAX_VALUE, "3.4028234663852886e+38", (Function<PyObject, Object>) PyObject::toFloat),
                Arguments.of(Float.NaN, "nan", (Function<PyObject, Object>) PyObject::toFloat),
                Arguments.of(Float.NEGATIVE_INFINITY, "-inf", (Function<PyObject, Object>) PyObject::toFloat),
                Arguments.of(Double.NaN, "nan", (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of(Double.POSITIVE_INFINITY, "inf", (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of(Double.MIN_VALUE, "5e-324", (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of("a\uD83D\uDE00b", "'a\uD83D\uDE00b'", (Function<PyObject, Object>) PyObject::toString),
                Arguments.of("lone \uD800 and \uDFFF", "'lone \\ud800 and \\udfff'",
                        (Function<PyObject, Object>) PyObject::toString));
    }

    /** Values at the edges cross both ways unchanged. */
    @ParameterizedTest(name = "{index}: {1}")
    @MethodSource("edgeValues")
    void edgeValuesRoundTrip(Object value, String repr, Function<PyObject, Object> back) {
        try (PyObject o = PyObject.fromJava(value)) {
            assertEquals(repr, o.repr());
            assertEquals(value, back.apply(o));
        }
    }

    @Test
    void surrogatesInAttributeNamesAndValuesSurvive() {
        PyObject plain = eval("Plain()");
        for (String name : new String[] {"\uD83D\uDE00", "lone\uD800", "\uDFFFx"}) {
            plain.put(name, name + name);
            assertTrue(plain.containsKey(name), name);
            assertEquals(name + name, plain.get(name).toString());
            assertTrue(plain.dir().contains(name), name);
            assertEquals(name + name, plain.remove(name).toJava(String.class));
        }
    }
}
