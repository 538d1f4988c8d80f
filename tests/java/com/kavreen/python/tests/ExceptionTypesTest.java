package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Python type, instance test and cause chain of a PyException. */
class ExceptionTypesTest {
    private static Python py;
    private static PyObject module;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        module = py.getModule("exc_types");
    }

    private static PyException raise(String function) {
        return assertThrows(PyException.class, () -> module.callAttr(function));
    }

    // Function, its type, names it is an instance of, names it is not.
    static Stream<Arguments> types() {
        return Stream.of(
                Arguments.of("decode", "json.decoder.JSONDecodeError",
                        new String[] {"ValueError", "Exception", "BaseException", "json.JSONDecodeError",
                            "json.decoder.JSONDecodeError"},
                        new String[] {"TypeError", "KeyboardInterrupt", "json.nothing", "no.such.module.Error"}),
                Arguments.of("app", "exc_types.AppError",
                        new String[] {"exc_types.AppError", "ValueError"}, new String[] {"AppError", "KeyError"}),
                Arguments.of("explicit", "RuntimeError", new String[] {"RuntimeError"}, new String[] {"KeyError"}),
                Arguments.of("exit_", "SystemExit", new String[] {"SystemExit", "BaseException"},
                        new String[] {"Exception"}),
                Arguments.of("interrupt", "KeyboardInterrupt", new String[] {"KeyboardInterrupt", "BaseException"},
                        new String[] {"Exception", "SystemExit"}));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("types")
    void typeAndInstanceTestFollowPython(String function, String type, String[] yes, String[] no) {
        PyException e = raise(function);
        assertEquals(type, e.getPythonType());
        for (String name : yes) {
            assertTrue(e.isInstance(name), name);
        }
        for (String name : no) {
            assertFalse(e.isInstance(name), name);
        }
        PyObject builtins = py.getBuiltins();
        assertTrue(e.isInstance(builtins.get("BaseException")));
        assertEquals(e.isInstance("Exception"), e.isInstance(builtins.get("Exception")));
        assertTrue(e.getMessage().startsWith(type.substring(type.lastIndexOf('.') + 1)), e.getMessage());
        assertEquals(type.substring(type.lastIndexOf('.') + 1),
                e.getPythonException().type().get("__name__").toString());
    }

    @Test
    void theExceptionObjectGivesItsAttributes() {
        PyException e = raise("decode");
        assertEquals(1, e.getPythonException().get("lineno").toInt());
        assertEquals(2, e.getPythonException().get("colno").toInt());
        PyException syntax = assertThrows(PyException.class, () -> py.exec("x = 1\ny = = 2\n", null, "s.py"));
        assertTrue(syntax.isInstance("SyntaxError"));
        assertEquals(2, syntax.getPythonException().get("lineno").toInt());
        assertEquals("s.py", syntax.getPythonException().get("filename").toString());
        assertTrue(syntax.getPythonException().get("offset").toInt() > 0);
        assertEquals(3, raise("exit_").getPythonException().get("code").toInt());
    }

    private static List<String> chain(Throwable e) {
        List<String> messages = new ArrayList<>();
        for (Throwable t = e; t != null; t = t.getCause()) {
            messages.add(t.getClass().getSimpleName() + ": " + t.getMessage());
        }
        return messages;
    }

    @Test
    void causesAndContextsBecomeJavaCauses() {
        assertEquals(Arrays.asList("PyException: RuntimeError: wrapped", "PyException: KeyError: 'k'"),
                chain(raise("explicit")));
        assertEquals(Arrays.asList("PyException: ValueError: during",
                "PyException: ZeroDivisionError: division by zero"), chain(raise("implicit")));
        assertEquals(Arrays.asList("PyException: ValueError: quiet"), chain(raise("suppressed")));
        assertEquals(Arrays.asList("PyException: ValueError: a", "PyException: TypeError: b"),
                chain(raise("cycle")));
        // A class attribute of that name decides, as it does for the traceback module.
        assertEquals(Arrays.asList("PyException: Quiet: hidden"), chain(raise("shadowed_quiet")));
        assertEquals(Arrays.asList("PyException: Loud: shown", "PyException: ZeroDivisionError: division by zero"),
                chain(raise("shadowed_loud")));
        PyException implicit = raise("implicit");
        PyException cause = (PyException) implicit.getCause();
        assertEquals("ZeroDivisionError", cause.getPythonType());
        assertTrue(cause.isInstance("ArithmeticError"));
        assertTrue(Arrays.stream(cause.getStackTrace()).anyMatch(
                f -> f.getMethodName().equals("implicit") && f.getFileName().equals("exc_types.py")),
                Arrays.toString(cause.getStackTrace()));
    }

    @Test
    void aJavaExceptionCauseIsThatJavaException() {
        PyException e = raise("java_cause");
        assertEquals("ValueError: bad number", e.getMessage());
        Throwable cause = e.getCause();
        assertSame(NumberFormatException.class, cause.getClass());
        assertEquals("For input string: \"x\"", cause.getMessage());
    }

    @Test
    void exceptionsMadeInJavaStandForNoPythonException() {
        PyException e = new PyException("made here");
        assertNull(e.getPythonType());
        assertNull(e.getPythonException());
        assertFalse(e.isInstance("Exception"));
        assertFalse(e.isInstance(py.getBuiltins().get("Exception")));
        assertThrows(NullPointerException.class, () -> e.isInstance((String) null));
        assertThrows(NullPointerException.class, () -> raise("app").isInstance((PyObject) null));
        PyException notAType = assertThrows(PyException.class, () -> raise("app").isInstance(PyObject.fromJava(1)));
        assertTrue(notAType.isInstance("TypeError"));
    }
}
