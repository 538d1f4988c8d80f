package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** callAs, callAttrAs and getAs: one crossing gives what the handle and its conversion give. */
class TypedCallsTest {
    private static PyObject module;
    private static PyObject give;

    @BeforeAll
    static void start() {
        module = TestPython.start().getModule("obj_typed");
        give = module.get("give");
    }

    // A Python value (made by the expression), a class, and what the
    // two-crossing API makes of it.
    static Stream<Arguments> conversions() {
        Function<PyObject, Object> toBoolean = PyObject::toBoolean;
        return Stream.of(
                Arguments.of("True", boolean.class, toBoolean),
                Arguments.of("255", boolean.class, toBoolean),
                Arguments.of("-128", byte.class, (Function<PyObject, Object>) PyObject::toByte),
                Arguments.of("'\\uffff'", char.class, (Function<PyObject, Object>) PyObject::toChar),
                Arguments.of("b'A'", char.class, (Function<PyObject, Object>) PyObject::toChar),
                Arguments.of("-32768", short.class, (Function<PyObject, Object>) PyObject::toShort),
                Arguments.of("2**31 - 1", int.class, (Function<PyObject, Object>) PyObject::toInt),
                Arguments.of("True", int.class, (Function<PyObject, Object>) PyObject::toInt),
                Arguments.of("-2**63", long.class, (Function<PyObject, Object>) PyObject::toLong),
                Arguments.of("1e39", float.class, (Function<PyObject, Object>) PyObject::toFloat),
                Arguments.of("0.1", float.class, (Function<PyObject, Object>) PyObject::toFloat),
                Arguments.of("-0.0", double.class, (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of("float('nan')", double.class, (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of("7", double.class, (Function<PyObject, Object>) PyObject::toDouble),
                Arguments.of("'abc'", String.class, as(String.class)),
                Arguments.of("'a\\ud800b\\U0001F600'", String.class, as(String.class)),
                Arguments.of("None", String.class, as(String.class)),
                Arguments.of("None", Integer.class, as(Integer.class)),
                Arguments.of("2**31 - 1", Integer.class, as(Integer.class)),
                Arguments.of("5", Long.class, as(Long.class)),
                Arguments.of("5", Object.class, as(Object.class)),
                Arguments.of("2**100", Object.class, as(Object.class)),
                Arguments.of("2**63", Long.class, as(Long.class)),
                Arguments.of("5", BigInteger.class, as(BigInteger.class)),
                Arguments.of("-2**100", BigInteger.class, as(BigInteger.class)),
                Arguments.of("1.5", BigInteger.class, as(BigInteger.class)),
                Arguments.of("[1, 2]", List.class, as(List.class)),
                Arguments.of("5", List.class, as(List.class)),
                Arguments.of("{'a': 1}", Map.class, as(Map.class)),
                Arguments.of("{1, 2}", Set.class, as(Set.class)),
                Arguments.of("{'a': 1}", Collection.class, as(Collection.class)),
                Arguments.of("(1, 2)", Iterable.class, as(Iterable.class)),
                Arguments.of("'x'", Character.class, as(Character.class)),
                Arguments.of("[1, 2]", int[].class, as(int[].class)),
                Arguments.of("None", void.class, as(void.class)));
    }

    private static Function<PyObject, Object> as(Class<?> klass) {
        return o -> o == null ? null : o.toJava(klass);
    }

    // The result of a conversion or the class of the exception it throws,
    // with its message: what both ways must agree on.
    private static Object outcome(java.util.function.Supplier<Object> conversion) {
        try {
            Object v = conversion.get();
            if (v instanceof int[]) {
                return Arrays.toString((int[]) v);
            }
            return v == null ? "null" : v.getClass().getName() + ":" + v;
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    @ParameterizedTest(name = "{0} as {1}")
    @MethodSource("conversions")
    void everyTypedFormGivesWhatTheHandleAndItsConversionGive(String expr, Class<?> klass,
            Function<PyObject, Object> twoCrossings) {
        PyObject value = module.callAttr("make", expr);
        module.put("value", value);
        Object expected = outcome(() -> twoCrossings.apply(value));
        assertEquals(expected, outcome(() -> give.callAs(klass, value)), "callAs");
        assertEquals(expected, outcome(() -> module.callAttrAs("give", klass, value)), "callAttrAs");
        assertEquals(expected, outcome(() -> module.getAs("value", klass)), "getAs");
    }

    static Stream<Arguments> refused() {
        return Stream.of(
                Arguments.of("'abc'", int.class, "ClassCastException", "Cannot convert str object to Java int"),
                Arguments.of("1.5", long.class, "ClassCastException", "Cannot convert float object to Java long"),
                Arguments.of("None", double.class, "ClassCastException",
                        "Cannot convert NoneType object to Java double"),
                Arguments.of("3", String.class, "ClassCastException",
                        "Cannot convert int object to Java java.lang.String"),
                Arguments.of("'ab'", char.class, "PyException", "ValueError: only single character"),
                Arguments.of("128", byte.class, "PyException", "OverflowError: value too large to convert to int8_t"),
                Arguments.of("2**31", Integer.class, "PyException", "OverflowError: 2147483648 is out of range"));
    }

    @ParameterizedTest(name = "{0} as {1}")
    @MethodSource("refused")
    void aValueThatCannotStandForTheClassNamesBothTypes(String expr, Class<?> klass, String exception,
            String message) {
        PyObject value = module.callAttr("make", expr);
        module.put("value", value);
        List<RuntimeException> thrown = new ArrayList<>();
        thrown.add(assertThrows(RuntimeException.class, () -> give.callAs(klass, value)));
        thrown.add(assertThrows(RuntimeException.class, () -> module.callAttrAs("give", klass, value)));
        thrown.add(assertThrows(RuntimeException.class, () -> module.getAs("value", klass)));
        for (RuntimeException e : thrown) {
            assertEquals(exception, e.getClass().getSimpleName(), e.toString());
            assertTrue(e.getMessage().contains(message), e.getMessage());
        }
    }

    // One argument, passed on its own: a String or a box crosses without an
    // array, anything else as in one.
    static Stream<Arguments> oneArgument() {
        String beyondTheStack = String.join("", java.util.Collections.nCopies(300, "\u00e9"));
        String long2 = String.join("", java.util.Collections.nCopies(70_000, "\u20ac"));
        return Stream.of(
                Arguments.of("abcdefghij", String.class),
                Arguments.of("", String.class),
                Arguments.of("\u00e9t\u00e9 \u20acuro \uD83D\uDE00", String.class),
                Arguments.of("lone \uDC00 low, high \uD800", String.class),
                Arguments.of("a\0b", String.class),
                Arguments.of(beyondTheStack, String.class),
                Arguments.of(long2, String.class),
                Arguments.of("abc", Object.class),
                Arguments.of("abc", CharSequence.class),
                Arguments.of("x", char.class),
                Arguments.of("abc", int.class),
                Arguments.of("abc", Integer.class),
                Arguments.of(3, String.class),
                Arguments.of(Integer.MIN_VALUE, int.class),
                Arguments.of(Long.MAX_VALUE, int.class),
                Arguments.of(Long.MAX_VALUE, long.class),
                Arguments.of((byte) -128, byte.class),
                Arguments.of((short) -32768, Object.class),
                Arguments.of('\uD800', String.class),
                Arguments.of(Character.MAX_VALUE, char.class),
                Arguments.of(true, boolean.class),
                Arguments.of(false, int.class),
                Arguments.of(1.5f, double.class),
                Arguments.of(-0.0, float.class),
                Arguments.of(Double.NaN, Double.class),
                Arguments.of(null, String.class),
                Arguments.of(null, int.class),
                Arguments.of(new Kwarg("value", "v"), String.class),
                Arguments.of(new java.math.BigInteger("123456789012345678901234567890"), String.class),
                Arguments.of(new int[] {1, 2}, Object.class));
    }

    @ParameterizedTest(name = "{0} as {1}")
    @MethodSource("oneArgument")
    void oneArgumentOnItsOwnGivesWhatTheArrayOfItGives(Object arg, Class<?> klass) {
        Object[] array = {arg};
        Object expected = outcome(() -> give.callAs(klass, array));
        assertEquals(expected, outcome(() -> give.callAs(klass, arg)), "callAs");
        assertEquals(expected, outcome(() -> module.callAttrAs("give", klass, array)), "callAttrAs, an array");
        assertEquals(expected, outcome(() -> module.callAttrAs("give", klass, arg)), "callAttrAs");
    }

    @Test
    void oneArgumentThatCannotStandForTheClassNamesBothTypes() {
        ClassCastException e = assertThrows(ClassCastException.class, () -> module.callAttrAs("give", int.class, "a"));
        assertEquals("TypeError: Cannot convert str object to Java int", e.getMessage());
        e = assertThrows(ClassCastException.class, () -> give.callAs(String.class, 3));
        assertEquals("TypeError: Cannot convert int object to Java java.lang.String", e.getMessage());
        e = assertThrows(ClassCastException.class, () -> give.callAs(Integer.class, 'c'));
        assertEquals("TypeError: Cannot convert str object to Java java.lang.Integer", e.getMessage());
    }

    @Test
    void argumentsAndKeywordsPassAsForCall() {
        assertEquals(Integer.valueOf(3), module.callAttrAs("add", int.class, 1, 2));
        assertEquals("ab", module.callAttrAs("add", String.class, "a", new Kwarg("b", "b")));
        assertEquals(Long.valueOf(5), module.callAttrAs("add", long.class, PyObject.fromJava(2), 3));
        PyException e = assertThrows(PyException.class,
                () -> module.callAttrAs("add", int.class, new Kwarg("a", 1), 2));
        assertEquals("SyntaxError: positional argument follows keyword argument", e.getMessage());
    }

    @Test
    void theCalleesErrorCarriesTheCallEntries() {
        PyException e = assertThrows(PyException.class, () -> module.callAttrAs("fail", int.class, "boom"));
        assertEquals("ValueError: boom", e.getMessage());
        assertEquals(Arrays.asList("<python>.obj_typed.fail", "<python>.pelsor_java.call",
                "<python>.pelsor_java.Java_com_kavreen_python_PyObject_callAttrAsPrimitiveNative"), python(e));
        e = assertThrows(PyException.class, () -> module.get("fail").callAs(String.class, "boom"));
        assertEquals(Arrays.asList("<python>.obj_typed.fail", "<python>.pelsor_java.call",
                "<python>.pelsor_java.Java_com_kavreen_python_PyObject_callAsNative"), python(e));
    }

    private static List<String> python(Throwable e) {
        List<String> names = new ArrayList<>();
        for (StackTraceElement el : e.getStackTrace()) {
            if (el.getClassName().startsWith("<python>.")) {
                names.add(el.getClassName() + "." + el.getMethodName());
            }
        }
        return names;
    }

    @Test
    void aMissingAttributeIsNullUnlessAPrimitiveIsAskedFor() {
        assertNull(module.getAs("nope", String.class));
        assertNull(module.getAs("nothing", Integer.class));
        PyException e = assertThrows(PyException.class, () -> module.getAs("nope", int.class));
        assertTrue(e.getMessage().startsWith("AttributeError: "), e.getMessage());
        try (PyObject missing = module.callAttr("Missing")) {
            assertNull(missing.getAs("anything", Object.class));
            assertThrows(PyException.class, () -> missing.getAs("anything", long.class));
        }
        assertThrows(PyException.class, () -> module.callAttrAs("nope", String.class));
        assertEquals(Integer.valueOf(7), module.getAs("count", int.class));
        assertEquals("päivä \uD83D\uDE00", module.getAs("name", String.class));
    }

    @Test
    void badArgumentsAreRefusedInJava() {
        PyObject closed = module.callAttr("Missing");
        closed.close();
        List<Runnable> nulls = Arrays.asList(
                () -> give.callAs(null, 1),
                () -> give.callAs(null, "s"),
                () -> module.callAttrAs(null, int.class),
                () -> module.callAttrAs(null, int.class, "s"),
                () -> module.callAttrAs("give", null, "s"),
                () -> module.callAttrAs("give", null, 1),
                () -> module.getAs(null, int.class),
                () -> module.getAs("count", null));
        for (Runnable r : nulls) {
            assertThrows(NullPointerException.class, r::run);
        }
        List<Runnable> closedUses = Arrays.asList(
                () -> closed.callAs(int.class),
                () -> closed.callAttrAs("x", String.class),
                () -> closed.getAs("x", long.class),
                () -> give.callAs(int.class, closed),
                () -> closed.callAs(String.class, "s"),
                () -> closed.callAttrAs("x", int.class, 1),
                () -> module.callAttrAs("give", String.class, new Kwarg("value", closed)));
        for (Runnable r : closedUses) {
            IllegalStateException e = assertThrows(IllegalStateException.class, r::run);
            assertEquals("PyObject is closed", e.getMessage());
        }
        assertEquals(Integer.valueOf(1), give.callAs(int.class, 1));
    }
}
