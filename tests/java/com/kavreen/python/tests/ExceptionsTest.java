package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Python errors reaching Java through a native call. */
class ExceptionsTest {
    private static final String NATIVE = "callAttrThrowsNative";
    private static final String FRAME_ENTRY = "Java_com_kavreen_python_PyObject_callAttrThrowsNative";

    private static PyObject raising;

    @BeforeAll
    static void start() {
        raising = TestPython.start().getModule("exc_raising");
    }

    private static boolean isPython(StackTraceElement e) {
        return e.getClassName().startsWith("<python>.");
    }

    /** Index of the native method's frame, which follows the Python frames. */
    private static int nativeFrame(StackTraceElement[] trace) {
        for (int i = 0; i < trace.length; i++) {
            if (trace[i].getMethodName().equals(NATIVE) && trace[i].isNativeMethod()) {
                return i;
            }
        }
        throw new AssertionError("no native frame in " + Arrays.toString(trace));
    }

    /** The Python frames end with the frame's own entry, right above the native method. */
    private static void assertPythonFramesEndAtTheNativeMethod(StackTraceElement[] trace) {
        int n = nativeFrame(trace);
        StackTraceElement entry = trace[n - 1];
        assertEquals("<python>.pelsor_java", entry.getClassName());
        assertEquals(FRAME_ENTRY, entry.getMethodName());
        assertEquals("pelsor_java", entry.getFileName());
        assertEquals("com.kavreen.python.PyObject", trace[n].getClassName());
        assertEquals("callAttr", trace[n + 1].getMethodName());
        for (int i = n + 1; i < trace.length; i++) {
            assertFalse(isPython(trace[i]), trace[i].toString());
        }
    }

    /** The trace ends with the frames below the caller `here` was made in. */
    private static void assertEndsWithCallersOf(StackTraceElement[] here, StackTraceElement[] trace) {
        List<StackTraceElement> callers = Arrays.asList(here).subList(1, here.length);
        List<StackTraceElement> all = Arrays.asList(trace);
        assertEquals(callers, all.subList(all.size() - callers.size(), all.size()));
    }

    static Stream<Arguments> pythonErrors() {
        return Stream.of(
                Arguments.of(new Object[] {"ValueError", "bad value"}, "ValueError: bad value"),
                Arguments.of(new Object[] {"ValueError"}, "ValueError: "),
                Arguments.of(new Object[] {"Falsy", "ignored"}, ""),
                Arguments.of(new Object[] {"SystemExit", 3}, "SystemExit: 3"),
                Arguments.of(new Object[] {"KeyboardInterrupt"}, "KeyboardInterrupt: "));
    }

    @ParameterizedTest(name = "{index}: \"{1}\"")
    @MethodSource("pythonErrors")
    void pythonErrorsBecomePyExceptionWithTheOneLineText(Object[] args, String message) {
        PyException e = assertThrows(PyException.class, () -> raising.callAttr("raise_", args));
        assertEquals(message, e.getMessage());
        assertPythonFramesEndAtTheNativeMethod(e.getStackTrace());
    }

    @Test
    void pythonFramesComeMostRecentFirstAboveTheJavaCallers() {
        StackTraceElement[] here = new Throwable().getStackTrace();
        PyException e = assertThrows(PyException.class, () -> raising.callAttr("value_error", "bad value"));
        StackTraceElement[] trace = e.getStackTrace();
        assertEquals(new StackTraceElement("<python>.exc_raising", "fail", "exc_raising.py", 11), trace[0]);
        assertEquals(new StackTraceElement("<python>.exc_raising", "value_error", "exc_raising.py", 7), trace[1]);
        assertPythonFramesEndAtTheNativeMethod(trace);
        assertEndsWithCallersOf(here, trace);
    }

    @Test
    void javaExceptionComesBackAsItselfWithThePythonFramesInserted() {
        AtomicReference<RuntimeException> thrown = new AtomicReference<>();
        Callable<Object> javaCode = () -> {
            thrown.set(new IllegalStateException("from Java"));
            throw thrown.get();
        };
        StackTraceElement[] here = new Throwable().getStackTrace();
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> raising.callAttr("call", javaCode));
        assertSame(thrown.get(), e);
        assertEquals("from Java", e.getMessage());
        StackTraceElement[] trace = e.getStackTrace();
        assertEquals(ExceptionsTest.class.getName(), trace[0].getClassName());
        assertTrue(trace[0].getMethodName().startsWith("lambda$"), trace[0].toString());
        int n = nativeFrame(trace);
        int firstPython = 1;
        while (!isPython(trace[firstPython])) {
            firstPython++;
        }
        for (int i = firstPython; i < n; i++) {
            assertTrue(isPython(trace[i]), trace[i].toString());
        }
        assertTrue(Arrays.asList(trace).subList(firstPython, n)
                .contains(new StackTraceElement("<python>.exc_raising", "call", "exc_raising.py", 25)),
                Arrays.toString(trace));
        assertPythonFramesEndAtTheNativeMethod(trace);
        assertEndsWithCallersOf(here, trace);
    }

    @Test
    void theHandledExceptionOfTheCallingThreadIsUnchanged() {
        Runnable callBack = () -> assertThrows(PyException.class, () -> raising.callAttr("value_error", "inner"));
        assertEquals("KeyError('outer')", raising.callAttr("handled_after", callBack).toString());
        assertThrows(PyException.class, () -> raising.callAttr("value_error", "top"));
        assertEquals("(None, None, None)",
                Python.getInstance().getModule("sys").callAttr("exc_info").toString());
    }

    private static StackTraceElement[] pythonFrames(String function) {
        PyException e = assertThrows(PyException.class, () -> raising.callAttr(function, "bad value"));
        return Arrays.stream(e.getStackTrace()).filter(ExceptionsTest::isPython).toArray(StackTraceElement[]::new);
    }

    /** The elements made inside the conversion, and those of the function called as Python calls it. */
    @ParameterizedTest
    @ValueSource(strings = {"value_error", "\u00fcnicode_frame", "nul_frame"})
    void pythonFramesAreTheSameWhenTbToJavaIsCalledFromPython(String function) {
        PyObject module = Python.getInstance().getModule("pelsor_java");
        PyObject original = module.get("tb_to_java");
        StackTraceElement[] direct = pythonFrames(function);
        module.put("tb_to_java", raising.callAttr("calling", original));
        StackTraceElement[] called;
        try {
            called = pythonFrames(function);
        } finally {
            module.put("tb_to_java", original);
        }
        assertArrayEquals(called, direct);
        assertEquals("fail", direct[0].getMethodName());
        assertEquals(function.replace("nul_", "nul\0"), direct[1].getMethodName());
    }

    // Exceptions whose text cannot be made: a raising __str__, an int beyond
    // the digits str() allows, a Java object whose toString() throws.
    static Stream<Arguments> unprintableExceptions() {
        Object badJava = new Object() {
            @Override
            public String toString() {
                throw new IllegalStateException("no text");
            }
        };
        return Stream.of(
                Arguments.of("BadStr", null, "exc_raising.BadStr"),
                Arguments.of("KeyError", null, "KeyError"),
                Arguments.of("ValueError", badJava, "ValueError"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unprintableExceptions")
    void anExceptionWithoutTextKeepsItsPythonType(String kind, Object arg, String type) {
        PyException e = assertThrows(PyException.class, () -> raising.callAttr("unprintable", kind, arg));
        assertTrue(e.getMessage().contains("\n[failed to merge stack traces: "), e.getMessage());
        assertEquals(type, e.getPythonType());
        assertTrue(e.isInstance("Exception") && e.isInstance(type), type);
        assertFalse(e.isInstance("OSError"));
        try (PyObject builtins = Python.getInstance().getBuiltins();
                PyObject cls = builtins.callAttr("type", e.getPythonException())) {
            assertEquals(type.substring(type.lastIndexOf('.') + 1), cls.get("__name__").toString());
        }
    }

    @Test
    void whenMergingFailsThePyExceptionCarriesBothTracebacks() {
        PyObject module = Python.getInstance().getModule("pelsor_java");
        PyObject original = module.get("tb_to_java");
        module.put("tb_to_java", raising.get("broken_tb_to_java"));
        PyException e;
        try {
            e = assertThrows(PyException.class, () -> raising.callAttr("value_error", "bad value"));
        } finally {
            module.put("tb_to_java", original);
        }
        Pattern expected = Pattern.compile("Traceback \\(most recent call last\\):\n"
                + "  File \"pelsor_java\", line \\d+, in pelsor_java." + FRAME_ENTRY + "\n"
                + ".*  File \"[^\"]*exc_raising.py\", line 11, in fail\n"
                + "    raise ValueError\\(message\\)\n"
                + "ValueError: bad value\n"
                + "\\[failed to merge stack traces: Traceback \\(most recent call last\\):\n"
                + "  File \"pelsor_java\", line \\d+, in pelsor_java.SavedException.throw\n"
                + "  File \"pelsor_java\", line \\d+, in pelsor_java.convert_exception\n"
                + "  File \"[^\"]*exc_raising.py\", line \\d+, in broken_tb_to_java\n"
                + "    raise RuntimeError\\(\"no frames\"\\)\n"
                + "RuntimeError: no frames\\]", Pattern.DOTALL);
        assertTrue(expected.matcher(e.getMessage()).matches(), e.getMessage());
        for (StackTraceElement element : e.getStackTrace()) {
            assertFalse(isPython(element), element.toString());
        }
    }

    // A checked Java exception comes back through Python undeclared; the
    // helper declares it, so that this catch compiles, and changes nothing.
    @Test
    void aCheckedJavaExceptionIsCaughtAsDeclared() {
        Python py = TestPython.start();
        String open = "import java\njava.jclass('java.io.FileInputStream')('/nonexistent/config')";
        FileNotFoundException caught = null;
        try {
            PyException.declaring(FileNotFoundException.class, () -> py.exec(open, null, "config.py"));
        } catch (FileNotFoundException e) {
            caught = e;
        }
        assertNotNull(caught);
        assertTrue(caught.getMessage().startsWith("/nonexistent/config"), caught.getMessage());
        assertTrue(Arrays.stream(caught.getStackTrace()).anyMatch(f -> "config.py".equals(f.getFileName())),
                Arrays.toString(caught.getStackTrace()));
        try {
            assertEquals(3, PyException.declaring(IOException.class, () -> py.eval("len('abc')")).toInt());
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        PyException other = assertThrows(PyException.class,
                () -> PyException.declaring(IOException.class, () -> py.eval("1 / 0")));
        assertEquals("ZeroDivisionError", other.getPythonType());
        assertThrows(NullPointerException.class, () -> PyException.declaring(null, () -> py.eval("1")));
    }
}
