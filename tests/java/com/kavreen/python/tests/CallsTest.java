package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** call and callAttr: how Java's argument array reaches the callee. */
class CallsTest {
    private static PyObject module;
    private static PyObject record;

    @BeforeAll
    static void start() {
        module = TestPython.start().getModule("obj_calls");
        record = module.get("record");
    }

    // The callee's view, as record() reports it: (args, [(key, value), ...]).
    static Stream<Arguments> accepted() {
        return Stream.of(
                Arguments.of("a null array is one None", null, "((None,), [])"),
                Arguments.of("an empty array is no argument", new Object[0], "((), [])"),
                Arguments.of("an array holding null", new Object[] {null}, "((None,), [])"),
                Arguments.of("positional only", new Object[] {1, "two", 3.5}, "((1, 'two', 3.5), [])"),
                Arguments.of("keywords only, in array order",
                        new Object[] {new Kwarg("b", 2), new Kwarg("a", 1)}, "((), [('b', 2), ('a', 1)])"),
                Arguments.of("positional then keywords", new Object[] {1, new Kwarg("k", "v")},
                        "((1,), [('k', 'v')])"),
                Arguments.of("a keyword whose value is null", new Object[] {new Kwarg("k", null)},
                        "((), [('k', None)])"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("accepted")
    void callSortsTheArrayIntoPositionalAndKeywordArguments(String name, Object[] args, String expected) {
        assertEquals(expected, record.call(args).toString());
        assertEquals(expected, module.callAttr("record", args).toString());
    }

    static Stream<Arguments> refused() {
        return Stream.of(
                Arguments.of("a positional argument after a keyword",
                        new Object[] {new Kwarg("step", 1), 2},
                        "SyntaxError: positional argument follows keyword argument"),
                Arguments.of("a repeated keyword, the first duplicate named",
                        new Object[] {new Kwarg("step", 1), new Kwarg("x", 2), new Kwarg("step", 3), new Kwarg("x", 4)},
                        "SyntaxError: keyword argument repeated: 'step'"),
                Arguments.of("a keyword also given positionally", new Object[] {1, new Kwarg("step", 2)},
                        "TypeError: " + (TestPython.atLeast(10) ? "Counter." : "")
                                + "__call__() got multiple values for argument 'step'"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void refusedArgumentListsNeverChangeTheCallee(String name, Object[] args, String expected) {
        try (PyObject counter = module.callAttr("Counter")) {
            PyException e = assertThrows(PyException.class, () -> counter.call(args));
            assertTrue(e.getMessage().contains(expected), e.getMessage());
            assertEquals(0, counter.get("value").toInt());
            assertEquals(5, counter.call(new Kwarg("step", 5)).toInt());
        }
    }

    @Test
    void resultsConvertAndNoneIsNull() {
        assertEquals(3, module.callAttr("add", 1, 2).toInt());
        assertEquals("ab", module.callAttr("add", "a", "b").toString());
        assertNull(module.get("Counter").call().callAttr("__init__"));
    }

    @Test
    void aPyObjectArgumentIsItsOwnPythonObject() {
        try (PyObject counter = module.callAttr("Counter", 7)) {
            String seen = record.call(counter).toString();
            assertTrue(seen.startsWith("((<obj_calls.Counter object at "), seen);
            assertTrue(module.callAttr("add", counter.get("value"), 1).equals(8));
        }
    }

    @Test
    void aMissingAttributeCallsNothing() {
        PyException e = assertThrows(PyException.class, () -> module.callAttr("nope", 1));
        assertTrue(e.getMessage().contains("AttributeError: module 'obj_calls' has no attribute 'nope'"),
                e.getMessage());
    }

    @Test
    void theCalleesErrorCarriesTheCallEntries() {
        PyException e = assertThrows(PyException.class, () -> module.callAttr("fail", "boom"));
        assertTrue(e.getMessage().contains("ValueError: boom"), e.getMessage());
        List<String> python = new ArrayList<>();
        for (StackTraceElement el : e.getStackTrace()) {
            if (el.getClassName().startsWith("<python>.")) {
                python.add(el.getClassName() + "." + el.getMethodName());
            }
        }
        // Most recent call first: the callee, then the library's two entries.
        assertEquals(Arrays.asList("<python>.obj_calls.fail", "<python>.pelsor_java.call",
                "<python>.pelsor_java.Java_com_kavreen_python_PyObject_callAttrThrowsNative"), python);
    }

    @Test
    void badArgumentsAreRefusedInJava() {
        assertThrows(NullPointerException.class, () -> module.callAttr(null));
        PyObject closed = module.callAttr("Counter");
        closed.close();
        assertThrows(IllegalStateException.class, () -> closed.call());
        assertThrows(IllegalStateException.class, () -> record.call(1, closed));
        assertThrows(IllegalStateException.class, () -> record.call(new Kwarg("k", closed)));
        assertEquals("((1,), [])", record.call(1).toString());
    }
}
