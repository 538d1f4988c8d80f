package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Collections;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** id, type, equals, hashCode, toString and repr, answered by Python. */
class IdentityTest {
    private static Python py;
    private static PyObject module;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        module = py.getModule("obj_identity");
    }

    @Test
    void idAndTypeAreThoseOfPython() {
        PyObject texts = module.callAttr("Texts");
        assertEquals(py.getBuiltins().callAttr("id", texts).toLong(), texts.id());
        assertEquals(module.get("Texts").id(), texts.type().id());
        assertEquals("<class 'type'>", module.get("Texts").type().repr());
        try (PyObject again = module.get("Texts")) {
            assertEquals(module.get("Texts").id(), again.id());
        }
    }

    // What __eq__ returns, and what equals gives: true, false or the error.
    static Stream<Arguments> narrowings() {
        return Stream.of(
                Arguments.of(PyObject.fromJava(true), "true"),
                Arguments.of(PyObject.fromJava(0), "false"),
                Arguments.of(PyObject.fromJava(2), "true"),
                Arguments.of(PyObject.fromJava(255), "true"),
                Arguments.of(PyObject.fromJava(256), "OverflowError: value too large to convert to uint8_t"),
                Arguments.of(PyObject.fromJava(-1), "OverflowError: can't convert negative value to uint8_t"),
                Arguments.of(PyObject.fromJava("yes"), "TypeError: an integer is required"),
                Arguments.of(PyObject.fromJava(0.5), "false"),
                Arguments.of(PyObject.fromJava(2.5), "true"),
                Arguments.of(PyObject.fromJava(new Object()), "TypeError: an integer is required"));
    }

    @ParameterizedTest(name = "__eq__ returning {0}")
    @MethodSource("narrowings")
    void equalsNarrowsTheResultAsAnInteger(PyObject result, String expected) {
        PyObject obj = module.callAttr("eq", result);
        if (expected.equals("true") || expected.equals("false")) {
            assertEquals(Boolean.parseBoolean(expected), obj.equals(null));
        } else {
            PyException e = assertThrows(PyException.class, () -> obj.equals(null));
            assertTrue(e.getMessage().contains(expected), e.getMessage());
        }
    }

    @Test
    void equalsConvertsTheOtherObjectAndFallsBackToIdentity() {
        assertTrue(PyObject.fromJava(5).equals(5));
        assertTrue(PyObject.fromJava("abc").equals("abc"));
        assertFalse(PyObject.fromJava("abc").equals(5));
        PyObject noEq = module.callAttr("NoEq");
        assertTrue(noEq.equals(noEq));
        assertFalse(noEq.equals(module.callAttr("NoEq")));
        try (PyObject sameObject = module.get("Texts")) {
            assertEquals(module.get("Texts"), sameObject);
        }
    }

    @Test
    void hashCodeIsPythonsHashCutTo32Bits() {
        assertEquals(-2, module.callAttr("HashMinusOne").hashCode());
        assertEquals(0x80000005, module.callAttr("HashWide").hashCode());
        assertEquals(12345, PyObject.fromJava(12345).hashCode());
        assertEquals(PyObject.fromJava("key").hashCode(), PyObject.fromJava("key").hashCode());
        PyException e = assertThrows(PyException.class, () -> py.getBuiltins().callAttr("list").hashCode());
        assertTrue(e.getMessage().contains("TypeError: unhashable type: 'list'"), e.getMessage());
    }

    @Test
    void toStringAndReprAreStrAndRepr() {
        PyObject texts = module.callAttr("Texts");
        assertEquals("str text", texts.toString());
        assertEquals("repr text", texts.repr());
        assertEquals("'a'", PyObject.fromJava("a").repr());
        assertEquals("a\uD83D\uDE00", PyObject.fromJava("a\uD83D\uDE00").toString());
        // str() of a str subclass is an exact str.
        assertEquals("sub", module.callAttr("StrSub", "sub").toString());
        assertNotEquals(texts.toString(), texts.repr());
        PyException e = assertThrows(PyException.class, () -> module.callAttr("StrReturnsSubclass").toString());
        assertTrue(e.getMessage().contains("TypeError: Expected unicode, got StrSub"), e.getMessage());
    }

    private static String repeat(String s, int n) {
        return String.join("", Collections.nCopies(n, s));
    }

    // Texts of every width, on both sides of what fits the stack (256 UTF-16
    // units), each made by Python: toString gives every unit.
    static Stream<Arguments> texts() {
        return Stream.of(
                Arguments.of("''", ""),
                Arguments.of("'a\\x00b'", "a\0b"),
                Arguments.of("'caf\\xe9'", "caf\u00e9"),
                Arguments.of("'\\u4e2d\\u6587'", "\u4e2d\u6587"),
                Arguments.of("'\\U0001f600x'", "\uD83D\uDE00x"),
                Arguments.of("'\\udc00 \\U0001f600'", "\uDC00 \uD83D\uDE00"),
                Arguments.of("'\\xe9' * 256", repeat("\u00e9", 256)),
                Arguments.of("'\\xe9' * 257", repeat("\u00e9", 257)),
                Arguments.of("'\\U0001f600' * 128", repeat("\uD83D\uDE00", 128)),
                Arguments.of("'\\U0001f600' * 129", repeat("\uD83D\uDE00", 129)),
                Arguments.of("'\\u4e2d' * 70000", repeat("\u4e2d", 70000)));
    }

    @ParameterizedTest(name = "{index}: {0}")
    @MethodSource("texts")
    void toStringGivesEveryUnitOfTheText(String expression, String expected) {
        try (PyObject text = py.eval(expression)) {
            assertEquals(expected, text.toString());
            assertEquals(expected, text.toJava(String.class));
        }
    }
}
