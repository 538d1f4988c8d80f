package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Recursion that runs out of a Java thread's stack ends in a RecursionError
 * on that thread, whatever the stack's size, and the thread goes on working.
 * A stack size of 0 stands for the thread running the test, which has the
 * JVM's default stack where this class runs without -Xss.
 */
class StackDepthTest {
    private static PyObject deep;

    @BeforeAll
    static void start() {
        deep = TestPython.start().getModule("deep_stack");
    }

    private static <T> T onStack(int kb, Callable<T> action) throws Exception {
        if (kb == 0) {
            return action.call();
        }
        List<T> value = new ArrayList<>();
        List<Throwable> failure = new ArrayList<>();
        Thread t = new Thread(null, () -> {
            try {
                value.add(action.call());
            } catch (Throwable e) {
                failure.add(e);
            }
        }, "stack-" + kb + "k", kb * 1024L);
        t.start();
        t.join();
        if (!failure.isEmpty()) {
            throw new AssertionError("on a thread of " + kb + " KB", failure.get(0));
        }
        return value.get(0);
    }

    // Java calling Python calling Java...: each level's Java error on the
    // way back needs the proxy of Java's error types, first made there.
    @ParameterizedTest(name = "{0} KB")
    @ValueSource(ints = {0, 192, 256, 288, 384, 512, 1024})
    void recursionThroughJava(int kb) throws Exception {
        assertEquals("RecursionError", onStack(kb, () -> deep.callAttr("ends_in_recursion_error",
                deep.get("through_java")).toString()));
        assertEquals(5, (int) onStack(kb, () -> deep.callAttrAs("through_java", int.class, 0, 5)));
    }

    // Plain Python code whose C code calls itself per level of nesting.
    @ParameterizedTest(name = "{0} on {1} KB")
    @CsvSource({"repr, 0", "json.dumps, 0", "json.loads, 0", "repr, 512", "json.dumps, 512", "json.loads, 512"})
    void nestingInPythonsCCode(String kind, int kb) throws Exception {
        assertEquals("RecursionError", onStack(kb, () -> deep.callAttr("ends_in_recursion_error",
                deep.get("nested"), kind).toString()));
        assertEquals(3, (int) onStack(kb, () -> deep.callAttrAs("through_java", int.class, 0, 3)));
    }

    // The conversion calls itself per level, and Java per element; deeper
    // than any budget even on the 4 MB of the other runs.
    @ParameterizedTest(name = "{0} KB")
    @ValueSource(ints = {0, 512})
    void nestedJavaValuesToPython(int kb) throws Exception {
        List<Object> nest = new ArrayList<>();
        for (int i = 0; i < 20000; i++) {
            List<Object> outer = new ArrayList<>();
            outer.add(nest);
            nest = outer;
        }
        List<Object> value = nest;
        PyException e = onStack(kb, () -> {
            try {
                PyObject.fromPlainJava(value);
                return null;
            } catch (PyException thrown) {
                return thrown;
            }
        });
        // Python's budget runs out first, unless frames larger than a
        // release build's (the sanitizers') run Java out of stack before.
        assertTrue(e != null && e.isInstance("RecursionError"), e == null ? "no error" : e.getMessage());
        assertTrue(Arrays.asList("RecursionError: maximum recursion depth exceeded while converting to Python values",
                "RecursionError: java.lang.StackOverflowError").contains(e.getMessage()), e.getMessage());
    }
}
