package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * However a Java program ends, Python's exit work runs first: its threads,
 * its exit handlers, its buffered output and files, its process pools.
 */
class ProgramEndTest {
    // Java's line and then Python's, which stay in Python's buffer until the
    // exit work.
    private static final List<String> OUTPUT =
            Arrays.asList("imported exit_probe", "pool result 5", "printed without flush", "atexit handler ran");

    private static ChildJvm.Result runProbe(Path dir, String... end) throws Exception {
        String[] args = new String[2 + end.length];
        args[0] = "@test";
        args[1] = "exit_probe";
        System.arraycopy(end, 0, args, 2, end.length);
        Map<String, String> env = new HashMap<>();
        env.put("EXIT_PROBE_DIR", dir.toString());
        // Standard output is a pipe, which Python buffers unless told not to.
        env.put("PYTHONUNBUFFERED", null);
        return ChildJvm.run(env, args);
    }

    private static String read(Path dir, String name) throws IOException {
        return new String(Files.readAllBytes(dir.resolve(name)), StandardCharsets.UTF_8);
    }

    // What the probe leaves: every file with all its data, every line, and
    // no complaint from multiprocessing's resource tracker.
    private static void assertNothingLost(Path dir, ChildJvm.Result r) throws IOException {
        List<String> lines = r.lines();
        int started = lines.indexOf("started");
        assertTrue(started >= 0, r.output);
        assertEquals(OUTPUT, lines.subList(started + 1, Math.min(lines.size(), started + 1 + OUTPUT.size())),
                r.output);
        assertEquals("text data", read(dir, "kept.txt"));
        assertEquals("binary data", read(dir, "kept.bin"));
        assertEquals("thread data", read(dir, "thread.txt"));
        assertFalse(r.output.contains("leaked"), r.output);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"main returns, , 0", "System.exit, --end=exit, 3", "SIGTERM, --end=sigterm, 143"})
    void theEndOfTheProgramRunsPythonsExitWork(String how, String end, int exitCode, @TempDir Path dir)
            throws Exception {
        ChildJvm.Result r = end == null ? runProbe(dir) : runProbe(dir, end);
        assertEquals(exitCode, r.exitCode, r.output);
        assertNothingLost(dir, r);
    }

    @Test
    void afterAnExplicitShutdownPythonRefusesCalls(@TempDir Path dir) throws Exception {
        ChildJvm.Result r = runProbe(dir, "--end=shutdown");
        assertEquals(0, r.exitCode, r.output);
        assertNothingLost(dir, r);
        List<String> lines = r.lines();
        assertEquals("after shutdown: Python has shut down", lines.get(lines.size() - 1), r.output);
    }
}
