package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import com.kavreen.python.PyObject;
import java.util.Arrays;
import java.util.Collections;
import java.util.concurrent.Callable;
import org.junit.jupiter.api.Test;

/** The JVM's signals stay the JVM's after start-up; Python's interrupts reach Java. */
class ReliabilitySignalsTest {
    private static final int DEREFERENCES = 200_000;

    // Compiled code finds a null through the SIGSEGV that the JVM handles.
    private static int lengthOf(String s) {
        return s.length();
    }

    private static int nullPointers() {
        int caught = 0;
        for (int i = 0; i < DEREFERENCES; i++) {
            try {
                lengthOf(i % 2 == 0 ? "x" : null);
            } catch (NullPointerException e) {
                caught++;
            }
        }
        return caught;
    }

    @Test
    void aNullDereferenceInJavaIsStillAnException() {
        PyObject objects = TestPython.start().getModule("rel_objects");
        assertEquals(DEREFERENCES / 2, nullPointers());
        // And in Java code that Python called.
        Callable<Object> inJava = ReliabilitySignalsTest::nullPointers;
        assertEquals(DEREFERENCES / 2, objects.callAttr("call", inJava).toInt());
        System.out.printf("signals: %d null dereferences each on the test thread and under Python, all caught%n",
                DEREFERENCES / 2);
    }

    @Test
    void anInterruptRaisedInPythonReachesJava() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "rel_interrupt", "rel_objects");
        assertEquals(0, r.exitCode, r.output);
        int started = r.lines().indexOf("started");
        assertEquals(Arrays.asList("started", "import failed: KeyboardInterrupt: ", "imported rel_objects"),
                r.lines().subList(started, r.lines().size()), r.output);
    }

    @Test
    void sigintStillEndsTheJvmThroughItsOwnHandler() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "rel_sigint");
        assertEquals(128 + 2, r.exitCode, r.output);
        assertFalse(r.output.contains("import"), r.output);
    }
}
