package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Interpreter;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Interpreters made and closed one after another give their memory back: a
 * thousand of them, each importing a module and leaving objects behind for
 * its close to release, grow the process by no more than a bound.
 */
class InterpreterChurnTest {
    // Measured on 3.8 and 3.11 (shared allocator, where freed memory stays
    // in Python's arenas and the C heap): under 12 MB after a thousand; a
    // leak of one interpreter each (its modules alone take a few hundred
    // kilobytes) passes it many times over.
    private static final long BOUND_BYTES = 48L << 20;
    private static final int ROUNDS = 1000;
    private static final int WARM_UP = 50;

    @BeforeAll
    static void start() {
        TestPython.start();
    }

    private static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
            }
        }
        throw new IOException("no VmRSS in /proc/self/status");
    }

    private static void round(int i) {
        try (Interpreter interp = Python.newInterpreter()) {
            PyObject left = interp.eval("[str(n) for n in range(100)]");
            PyObject json = interp.getModule("json");
            assertEquals("\"x" + i + "\"", json.callAttrAs("dumps", String.class, "x" + i));
            assertEquals(100, left.callAttrAs("__len__", int.class));
        }
    }

    @Test
    void aThousandInterpretersInTurnKeepMemoryBounded() throws IOException {
        for (int i = 0; i < WARM_UP; i++) {
            round(i);
        }
        System.gc();
        long before = residentBytes();
        for (int i = 0; i < ROUNDS; i++) {
            round(i);
        }
        System.gc();
        long grown = residentBytes() - before;
        System.out.println("resident memory grown by " + (grown >> 10) + " kB over " + ROUNDS + " interpreters");
        assertTrue(grown < BOUND_BYTES, "grown by " + (grown >> 20) + " MB");
    }
}
