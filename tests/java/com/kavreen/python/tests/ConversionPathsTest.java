package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A Python exception becomes a PyException straight through JNI while
 * tb_to_java, {@code java}, its jclass, fqn_PyException and the proxy class
 * of PyException are the library's and the package's own; with any of them
 * rebound, the documented steps run. Both give the same exception.
 */
class ConversionPathsTest {
    private static PyObject paths;

    @BeforeAll
    static void start() {
        paths = TestPython.start().getModule("exc_paths");
    }

    static Stream<Arguments> cases() {
        String[] rebindings = {"java_module", "fqn_dotted", "tb_to_java_from_python", "stack_trace_of_the_base_class",
            "element_class_from_python"};
        Object[][] calls = {
            {"exc_raising", "value_error", "bad value"},
            {"exc_raising", "\u00fcnicode_frame", "n\u00e4me \uD83D\uDE00"},
            {"exc_raising", "nul_frame", "x"},
            {"exc_raising", "raise_", "Falsy"},
            {"exc_raising", "raise_", "SystemExit"},
            {"exc_paths", "chained", "outer"},
            {"exc_paths", "context", "outer"},
            {"exc_paths", "suppressed", "outer"},
            {"exc_paths", "deep", "far down"},
        };
        Stream.Builder<Arguments> all = Stream.builder();
        for (String rebinding : rebindings) {
            for (Object[] call : calls) {
                all.add(Arguments.of(rebinding, call[0], call[1], call[2]));
            }
        }
        return all.build();
    }

    private static PyException thrown(String module, String function, String argument) {
        PyObject m = Python.getInstance().getModule(module);
        return assertThrows(PyException.class, () -> m.callAttr(function, argument));
    }

    private static void assertSameException(Throwable expected, Throwable actual) {
        assertEquals(expected.getClass(), actual.getClass());
        assertEquals(expected.getMessage(), actual.getMessage());
        assertArrayEquals(expected.getStackTrace(), actual.getStackTrace());
        if (expected instanceof PyException) {
            PyException e = (PyException) expected;
            PyException a = (PyException) actual;
            assertEquals(e.getPythonType(), a.getPythonType());
            assertNotNull(a.getPythonException());
        }
        if (expected.getCause() == null) {
            assertEquals(null, actual.getCause());
        } else {
            assertSameException(expected.getCause(), actual.getCause());
        }
    }

    @ParameterizedTest(name = "{0}: {2}({3})")
    @MethodSource("cases")
    void theDocumentedStepsMakeTheSameException(String rebinding, String module, String function, String argument) {
        // Direct, documented, direct again; each from the same line, so that
        // the Java frames agree too.
        PyException[] thrown = new PyException[3];
        for (int i = 0; i < thrown.length; i++) {
            PyObject undo = i == 1 ? paths.callAttr(rebinding) : null;
            try {
                thrown[i] = thrown(module, function, argument);
            } finally {
                if (undo != null) {
                    undo.call();
                }
            }
        }
        assertSameException(thrown[0], thrown[1]);
        assertSameException(thrown[0], thrown[2]);
    }
}
