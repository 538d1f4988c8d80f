package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * toBoolean ... toDouble at the edges of their ranges: a value, a
 * ClassCastException where the object cannot stand for the type, or a
 * PyException where it can but does not fit.
 */
class ConversionsTest {
    private static PyObject eval;
    private static PyObject globals;

    @BeforeAll
    static void start() {
        PyObject builtins = TestPython.start().getBuiltins();
        eval = builtins.get("eval");
        globals = builtins.callAttr("dict");
    }

    private static final Object CCE = ClassCastException.class;

    private static Arguments of(String method, String expression, Object expected) {
        return Arguments.of(method, expression, expected);
    }

    private static Function<PyObject, Object> method(String name) {
        switch (name) {
            case "toBoolean": return PyObject::toBoolean;
            case "toByte": return PyObject::toByte;
            case "toChar": return PyObject::toChar;
            case "toShort": return PyObject::toShort;
            case "toInt": return PyObject::toInt;
            case "toLong": return PyObject::toLong;
            case "toFloat": return PyObject::toFloat;
            default: return PyObject::toDouble;
        }
    }

    // The expected outcome: a boxed value, CCE, or the start of the
    // PyException's message.
    static Stream<Arguments> conversions() {
        return Stream.of(
                of("toBoolean", "True", true),
                of("toBoolean", "False", false),
                of("toBoolean", "1", CCE),
                of("toBoolean", "'True'", CCE),
                of("toByte", "127", (byte) 127),
                of("toByte", "-128", (byte) -128),
                of("toByte", "128", "OverflowError: value too large to convert to int8_t"),
                of("toByte", "-129", "OverflowError: value too large to convert to int8_t"),
                of("toByte", "'1'", CCE),
                of("toChar", "'a'", 'a'),
                of("toChar", "'\\uffff'", '\uffff'),
                of("toChar", "'\\U00010000'", "OverflowError: "),
                of("toChar", "'ab'", "ValueError: only single character unicode strings can be converted to Py_UCS4, "
                        + "got length 2"),
                of("toChar", "b'a'", CCE),
                of("toByte", "True", CCE),
                of("toInt", "2.0", CCE),
                of("toDouble", "2", 2.0),
                of("toFloat", "2", 2.0f),
                of("toBoolean", "0", CCE),
                of("toChar", "65", CCE),
                of("toShort", "32767", (short) 32767),
                of("toShort", "-32768", (short) -32768),
                of("toShort", "32768", "OverflowError: value too large to convert to int16_t"),
                of("toShort", "-32769", "OverflowError: value too large to convert to int16_t"),
                of("toShort", "1.0", CCE),
                of("toInt", "-1", -1),
                of("toInt", "2**31 - 1", Integer.MAX_VALUE),
                of("toInt", "-2**31", Integer.MIN_VALUE),
                of("toInt", "2**31", "OverflowError: Python int too large to convert to C long"),
                of("toInt", "-2**31 - 1", "OverflowError: Python int too large to convert to C long"),
                of("toInt", "'1'", CCE),
                of("toInt", "object()", CCE),
                of("toLong", "2**63 - 1", Long.MAX_VALUE),
                of("toLong", "-2**63", Long.MIN_VALUE),
                of("toLong", "2**63", "OverflowError: int too big to convert"),
                of("toLong", "-2**63 - 1", "OverflowError: int too big to convert"),
                of("toLong", "1.5", CCE),
                of("toFloat", "0.1", 0.1f),
                of("toFloat", "-1.0", -1.0f),
                of("toFloat", "3.4e38", 3.4e38f),
                of("toFloat", "1e39", "OverflowError: "),
                of("toFloat", "'0.1'", CCE),
                of("toDouble", "-1.0", -1.0),
                of("toDouble", "1.7976931348623157e308", Double.MAX_VALUE),
                of("toDouble", "float('-inf')", Double.NEGATIVE_INFINITY),
                of("toDouble", "'1.0'", CCE),
                // Around the sizes of ints that are read without the lock,
                // and what is left to the usual conversion.
                of("toLong", "2**30 - 1", (1L << 30) - 1),
                of("toLong", "-2**30", -(1L << 30)),
                of("toLong", "2**60 - 1", (1L << 60) - 1),
                of("toLong", "-2**60 + 1", -(1L << 60) + 1),
                of("toLong", "2**60", 1L << 60),
                of("toInt", "2**40", "OverflowError: Python int too large to convert to C long"),
                of("toShort", "2**30", "OverflowError: value too large to convert to int16_t"),
                of("toInt", "type('I', (int,), {})(7)", 7),
                of("toInt", "True", CCE),
                of("toDouble", "-0.0", -0.0),
                of("toDouble", "type('F', (float,), {})(0.5)", 0.5),
                of("toBoolean", "type('B', (), {'__bool__': lambda self: True})()", CCE));
    }

    @ParameterizedTest(name = "{0}({1})")
    @MethodSource("conversions")
    void conversionsGiveTheValueOrTheJavaExceptionOfTheirKind(String method, String expression, Object expected) {
        PyObject value = eval.call(expression, globals);
        Function<PyObject, Object> convert = method(method);
        if (expected == CCE) {
            ClassCastException e = assertThrows(ClassCastException.class, () -> convert.apply(value));
            assertTrue(e.getMessage().length() > 0);
        } else if (expected instanceof String) {
            PyException e = assertThrows(PyException.class, () -> convert.apply(value));
            assertTrue(e.getMessage().startsWith((String) expected), e.getMessage());
        } else {
            assertEquals(expected, convert.apply(value));
        }
    }
}
