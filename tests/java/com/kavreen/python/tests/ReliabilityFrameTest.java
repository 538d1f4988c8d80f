package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** When a Python error cannot become its Java exception, the caller still sees a failure. */
class ReliabilityFrameTest {
    private static final String ENTRY = "pelsor_java.Java_com_kavreen_python_PyObject_callAttrThrowsNative";

    @ParameterizedTest
    @CsvSource({"throw, UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800'",
            "record, AttributeError: '_NoExcInfo' object has no attribute 'exc_info'"})
    void theLastResortReportLeavesAPyExceptionPending(String how, String failure) {
        PyObject frame = TestPython.start().getModule("rel_frame");
        frame.callAttr("break_", how);
        PyException e;
        String stderr;
        try {
            e = assertThrows(PyException.class, () -> frame.callAttr("fail", "lone \uD800"));
        } finally {
            stderr = frame.callAttr("mend").toString();
        }
        assertEquals("A Python error could not be converted to a Java exception; it was printed on standard error",
                e.getMessage());
        // Printed twice: as a traceback, then headed by the method's name.
        String header = "Exception ignored in: '" + ENTRY + "'\n";
        int at = stderr.indexOf(header);
        assertTrue(stderr.startsWith("Traceback (most recent call last):\n") && at > 0, stderr);
        String first = stderr.substring(0, at);
        String second = stderr.substring(at + header.length());
        assertTrue(lastLine(first).startsWith(failure), stderr);
        assertEquals(lastLine(first), lastLine(second), stderr);
        // The interpreter goes on, and conversions work again.
        PyException next = assertThrows(PyException.class, () -> frame.callAttr("fail", "again \uD800"));
        assertEquals("ValueError: again \uD800", next.getMessage());
    }

    private static String lastLine(String text) {
        String[] lines = text.trim().split("\n");
        return lines[lines.length - 1];
    }
}
