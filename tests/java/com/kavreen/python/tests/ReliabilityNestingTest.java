package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.IntFunction;
import org.junit.jupiter.api.Test;

/** Java calls Python calls Java ... with an error at the innermost level. */
class ReliabilityNestingTest {
    private static final int LEVELS = 50;

    @Test
    void theInnermostErrorKeepsItsIdentityAndEveryLevelsFrames() {
        PyObject objects = TestPython.start().getModule("rel_objects");
        List<Throwable> seen = new ArrayList<>();
        IntFunction<Object> step = new IntFunction<Object>() {
            @Override
            public Object apply(int level) {
                try {
                    return objects.callAttr("descend", level, this);
                } catch (PyException e) {
                    seen.add(e);
                    throw e;
                }
            }
        };
        StackTraceElement[] here = new Throwable().getStackTrace();
        PyException e = assertThrows(PyException.class, () -> step.apply(LEVELS));
        assertEquals("ValueError: innermost", e.getMessage());
        // Made once, at the innermost Java boundary; every boundary above
        // passes the same Java exception on.
        assertEquals(LEVELS + 1, seen.size());
        for (Throwable t : seen) {
            assertSame(e, t);
        }

        StackTraceElement[] trace = e.getStackTrace();
        // From the innermost level outwards: Python's descend, the native
        // frame's entry, the Java step; once per level, then the callers.
        int i = 0;
        for (int level = 0; level <= LEVELS; level++) {
            i = indexOf(trace, i, "<python>.rel_objects", "descend");
            i = indexOf(trace, i + 1, "<python>.pelsor_java",
                    "Java_com_kavreen_python_PyObject_callAttrThrowsNative");
            i = indexOf(trace, i + 1, "com.kavreen.python.PyObject", "callAttrThrowsNative");
            i = indexOf(trace, i + 1, step.getClass().getName(), "apply");
            i++;
        }
        List<StackTraceElement> callers = Arrays.asList(here).subList(1, here.length);
        List<StackTraceElement> all = Arrays.asList(trace);
        assertEquals(callers, all.subList(all.size() - callers.size(), all.size()));
        long pythonFrames = all.stream().filter(f -> f.getMethodName().equals("descend")).count();
        assertEquals(LEVELS + 1, pythonFrames);
        System.out.printf("nesting: %d levels, %d boundaries kept one exception, %d stack frames%n",
                LEVELS, seen.size(), trace.length);
    }

    private static int indexOf(StackTraceElement[] trace, int from, String cls, String method) {
        for (int i = from; i < trace.length; i++) {
            if (trace[i].getClassName().equals(cls) && trace[i].getMethodName().equals(method)) {
                return i;
            }
        }
        throw new AssertionError(cls + "." + method + " missing after frame " + from + " in "
                + String.join("\n", Arrays.stream(trace).map(String::valueOf).toArray(String[]::new)));
    }
}
