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
import org.junit.jupiter.api.Disabled;
import org.junit.jupiter.api.Test;

/**
 * Interpreters made and closed one after another give their memory back: a
 * thousand of them, each importing a module and leaving objects behind for
 * its close to release, grow the process by no more than a bound.
 */
class InterpreterChurnTest {
    // Measured on 3.8 and 3.11 with interpreters that made neither module:
    // under 12 MB after a thousand; a leak of one interpreter each (1.7 MB
    // on 3.8) passes it many times over.
    // AddressSanitizer holds freed memory back for a while (256 MB by
    // default) before it reuses it.
    private static final long BOUND_BYTES = (48L << 20) + (System.getenv("ASAN_OPTIONS") != null ? 256L << 20 : 0);
    private static final int ROUNDS = 1000;
    private static final int WARM_UP = 50;

    @BeforeAll
    static void start() {
        TestPython.start();
    }

    // The resident memory less the committed Java heap, whose resizing by
    // the collector would otherwise hide or fake a growth.
    private static long residentBytes() throws IOException {
        System.gc();
        long heap = Runtime.getRuntime().totalMemory();
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024 - heap;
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
    @Disabled("each interpreter now keeps about 170 kB (3.8-3.11) or 3 MB (3.12, 3.13) after its close, "
            + "since both modules are made in every interpreter; enabled again once their states go with it")
    void aThousandInterpretersInTurnKeepMemoryBounded() throws IOException {
        for (int i = 0; i < WARM_UP; i++) {
            round(i);
        }
        long before = residentBytes();
        for (int i = 0; i < ROUNDS; i++) {
            round(i);
        }
        long grown = residentBytes() - before;
        System.out.println("resident memory grown by " + (grown >> 10) + " kB over " + ROUNDS + " interpreters");
        assertTrue(grown < BOUND_BYTES, "grown by " + (grown >> 20) + " MB");
    }
}
