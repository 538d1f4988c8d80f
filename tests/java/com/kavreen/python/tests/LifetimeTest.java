package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.IntConsumer;
import java.util.function.IntFunction;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Long runs of each operation leak nothing, and closing is safe from any thread. */
class LifetimeTest {
    private static final int ITERATIONS = Integer.getInteger("pelsor.lifetime.iterations", 1_000_000);
    private static final int WARM_UP = 20_000;
    // Every SAMPLE-th Java object that crosses into Python is watched: one
    // that a leaked JNI global reference pins never becomes unreachable.
    private static final int SAMPLE = 1000;
    private static final long TIMEOUT_SECONDS = 60;
    private static final long LOOP_TIMEOUT_SECONDS = 600;

    // A leak of one object per iteration exceeds each bound many times over.
    private static final long MAX_PYTHON_BLOCKS = 20_000;
    private static final long MAX_TRACKED_OBJECTS = 2_000;
    private static final long MAX_HEAP_BYTES = 8L << 20;
    // AddressSanitizer keeps freed memory in a quarantine of up to 256 MB
    // (its default), which resident memory shows as growth.
    private static final long MAX_RSS_BYTES =
            (48L << 20) + (System.getenv("ASAN_OPTIONS") != null ? 256L << 20 : 0);

    private static Python py;
    private static PyObject objects;
    private static final List<WeakReference<Object>> watched = new ArrayList<>();

    @BeforeAll
    static void start() {
        py = TestPython.start();
        objects = py.getModule("rel_objects");
    }

    private static Object crossing(int i) {
        Object o = new Object();
        if (i % SAMPLE == 0) {
            watched.add(new WeakReference<>(o));
        }
        return o;
    }

    static Stream<Arguments> operations() {
        PyObject builtins = py.getBuiltins();
        PyObject abs = builtins.get("abs");
        PyObject id = builtins.get("id");
        PyObject plain = objects.callAttr("Plain", 0);
        PyObject small = objects.callAttr("Small");
        IntFunction<Object> javaFunction = LifetimeTest::crossing;
        return Stream.of(
                Arguments.of("calls", 1, (IntConsumer) i -> {
                    try (PyObject r = abs.call(-i)) {
                        check(r.toInt() == i);
                    }
                    try (PyObject r = id.call(crossing(i))) {
                        check(r != null);
                    }
                }),
                Arguments.of("typed calls and reads", 1, (IntConsumer) i -> {
                    check(abs.callAs(int.class, -i) == i);
                    check(id.callAs(Long.class, crossing(i)) != null);
                    check(builtins.callAttrAs("str", String.class, i).equals(Integer.toString(i)));
                    check(builtins.callAttrAs("max", int.class, i, -i) == i);
                    check(builtins.callAttrAs("int", long.class, Integer.toHexString(i), new Kwarg("base", 16)) == i);
                    check(objects.getAs("__name__", String.class).equals("rel_objects"));
                    check(plain.getAs("value", long.class) != null && plain.getAs("missing", Object.class) == null);
                    try {
                        builtins.callAttrAs("str", int.class, i);
                        check(false);
                    } catch (ClassCastException e) {
                        check(e.getMessage().startsWith("TypeError: Cannot convert str object"));
                    }
                }),
                Arguments.of("attribute access", 1, (IntConsumer) i -> {
                    try (PyObject old = plain.put("value", i); PyObject now = plain.get("value")) {
                        check(old != null && now.toInt() == i && plain.containsKey("value"));
                    }
                }),
                Arguments.of("conversions", 1, (IntConsumer) i -> {
                    try (PyObject n = PyObject.fromJava(i); PyObject o = PyObject.fromJava(crossing(i))) {
                        check(n.toLong() == i && n.toDouble() == i && o.toJava(Object.class) != null);
                    }
                }),
                Arguments.of("dir", 1, (IntConsumer) i -> check(small.dir().size() == 2)),
                Arguments.of("exception round trips", 1, (IntConsumer) i -> {
                    try {
                        objects.callAttr("descend", 0, null);
                        check(false);
                    } catch (PyException e) {
                        check(e.getMessage().equals("ValueError: innermost"));
                    }
                }),
                // Python makes the calls, a thousand per call from Java.
                Arguments.of("Python->Java calls", 1000, (IntConsumer) i -> objects.callAttr("call_java", 1000,
                        (IntFunction<Object>) k -> javaFunction.apply(i * 1000 + k))));
    }

    private static void check(boolean ok) {
        if (!ok) {
            throw new AssertionError("wrong result");
        }
    }

    private static final class Snapshot {
        final long pythonBlocks;
        final long trackedObjects;
        final long heap;
        final long rss;

        Snapshot() {
            // The cleaner thread releases what a collection found dropped
            // some time after it: the counts are read until they stop falling.
            long[] counts = pythonCounts();
            for (int i = 0; i < SETTLE_ROUNDS; i++) {
                long[] next = pythonCounts();
                boolean settled = next[1] >= counts[1];
                counts = next;
                if (settled) {
                    break;
                }
            }
            pythonBlocks = counts[0];
            trackedObjects = counts[1];
            collect();
            heap = ManagementFactory.getMemoryMXBean().getHeapMemoryUsage().getUsed();
            rss = rss();
        }
    }

    private static final int SETTLE_ROUNDS = 10;

    private static long[] pythonCounts() {
        collect();
        try (PyObject counts = objects.callAttr("counts")) {
            return new long[] {counts.callAttr("__getitem__", 0).toLong(), counts.callAttr("__getitem__", 1).toLong()};
        }
    }

    private static void collect() {
        for (int i = 0; i < 3; i++) {
            System.gc();
            try {
                Thread.sleep(20);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static long rss() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
                }
            }
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        throw new AssertionError("no VmRSS in /proc/self/status");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("operations")
    void aMillionIterationsKeepEveryCountBounded(String name, int perStep, IntConsumer step) throws Exception {
        // A thread of its own keeps the Java stack shallow, which Java
        // exceptions copy into their stack traces.
        ExecutorService thread = Executors.newSingleThreadExecutor();
        Snapshot before;
        Snapshot after;
        long millis;
        try {
            thread.submit(() -> {
                for (int i = 0; i < WARM_UP / perStep; i++) {
                    step.accept(i);
                }
            }).get(TIMEOUT_SECONDS, TimeUnit.SECONDS);
            watched.clear();
            before = new Snapshot();
            long started = System.nanoTime();
            thread.submit(() -> {
                for (int i = 0; i < ITERATIONS / perStep; i++) {
                    step.accept(i);
                }
            }).get(LOOP_TIMEOUT_SECONDS, TimeUnit.SECONDS);
            millis = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started);
            after = new Snapshot();
        } finally {
            thread.shutdownNow();
        }
        long held = watched.stream().filter(w -> w.get() != null).count();
        System.out.printf("lifetime %s: %d iterations in %d ms; growth: Python blocks %d (bound %d), tracked "
                + "Python objects %d (bound %d), JVM heap after collection %d bytes (bound %d), resident memory "
                + "%d bytes (bound %d); sampled Java objects still held by JNI references %d of %d (bound 0)%n",
                name, ITERATIONS, millis, after.pythonBlocks - before.pythonBlocks, MAX_PYTHON_BLOCKS,
                after.trackedObjects - before.trackedObjects, MAX_TRACKED_OBJECTS, after.heap - before.heap,
                MAX_HEAP_BYTES, after.rss - before.rss, MAX_RSS_BYTES, held, watched.size());
        assertTrue(after.pythonBlocks - before.pythonBlocks < MAX_PYTHON_BLOCKS, "Python blocks");
        assertTrue(after.trackedObjects - before.trackedObjects < MAX_TRACKED_OBJECTS, "tracked objects");
        assertTrue(after.heap - before.heap < MAX_HEAP_BYTES, "JVM heap");
        assertTrue(after.rss - before.rss < MAX_RSS_BYTES, "resident memory");
        assertEquals(0, held, "Java objects pinned by JNI references");
    }

    @Test
    void aClosedObjectRaisesAndClosingTwiceDoesNothing() {
        PyObject o = objects.callAttr("Plain", 3);
        o.close();
        assertDoesNotThrow(o::close);
        assertTrue(o.isClosed());
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> o.callAttr("add"));
        assertEquals("PyObject is closed", e.getMessage());
        assertThrows(IllegalStateException.class, o::toInt);
        assertThrows(IllegalStateException.class, () -> PyObject.fromJava(o));
        assertThrows(IllegalStateException.class, () -> objects.callAttr("watch", o));
    }

    @Test
    void pythonCodeReadingAPyObjectBeingClosedFindsItClosed() throws Exception {
        // Python's allocator is malloc, so that the sanitizer build sees the
        // object freed.
        ChildJvm.Result r = ChildJvm.runMain(Collections.singletonMap("PYTHONMALLOC", "malloc"), ClosingProbe.class);
        assertEquals(0, r.exitCode, r.output);
        List<String> expected = new ArrayList<>();
        for (int i = 0; i < 5; i++) {
            expected.add("in its own release: PyObject is closed");
            expected.add("on another thread: PyObject is closed");
        }
        assertEquals(expected, r.lines().stream().filter(l -> l.startsWith("in its own release: ")
                || l.startsWith("on another thread: ")).collect(Collectors.toList()), r.output);
    }

    @Test
    void closingWhileAnotherThreadUsesTheObjectWaitsForThatUse() throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            int before = objects.callAttr("alive").toInt();
            PyObject o;
            try (PyObject plain = objects.callAttr("Plain", 5)) {
                o = objects.callAttr("watch", plain);
            }
            CountDownLatch inJava = new CountDownLatch(1);
            CountDownLatch closed = new CountDownLatch(1);
            Callable<Object> blocking = () -> {
                inJava.countDown();
                assertTrue(closed.await(TIMEOUT_SECONDS, TimeUnit.SECONDS), "close() never returned");
                return 42;
            };
            Future<Integer> use = pool.submit(() -> o.callAttr("run", blocking).toInt());
            assertTrue(inJava.await(TIMEOUT_SECONDS, TimeUnit.SECONDS), "the use never reached Java");
            o.close();
            assertThrows(IllegalStateException.class, () -> o.get("value"));
            // The object lives on until the use in flight returns.
            assertEquals(before + 1, objects.callAttr("alive").toInt());
            closed.countDown();
            assertEquals(42, use.get(TIMEOUT_SECONDS, TimeUnit.SECONDS));
            assertEquals(before, objects.callAttr("alive").toInt());
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void racingClosesAndUsesNeverTouchFreedMemory() throws Exception {
        final int rounds = 20_000;
        ExecutorService pool = Executors.newFixedThreadPool(2);
        int used = 0;
        int refused = 0;
        try {
            for (int r = 0; r < rounds; r++) {
                PyObject o = objects.callAttr("Plain", r);
                int expected = r + 1;
                Future<Boolean> user = pool.submit(() -> {
                    try {
                        try (PyObject v = o.callAttr("add")) {
                            check(v.toInt() == expected);
                        }
                        return true;
                    } catch (IllegalStateException e) {
                        return false;
                    }
                });
                Future<?> closer = pool.submit(o::close);
                closer.get(TIMEOUT_SECONDS, TimeUnit.SECONDS);
                if (user.get(TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
                    used++;
                } else {
                    refused++;
                }
            }
        } finally {
            pool.shutdownNow();
        }
        System.out.printf("close races: %d rounds on 2 threads, %d uses finished, %d refused as closed%n",
                rounds, used, refused);
        assertEquals(rounds, used + refused);
    }
}
