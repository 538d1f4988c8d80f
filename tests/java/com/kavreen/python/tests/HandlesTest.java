package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Making, converting, closing and collecting handles. */
class HandlesTest {
    private static Python py;
    private static PyObject module;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        module = py.getModule("obj_handles");
    }

    private static int alive() {
        return module.callAttr("alive").toInt();
    }

    @Test
    void modulesAreImportedByAbsoluteDottedNames() {
        assertEquals("xml.dom.minidom", py.getModule("xml.dom.minidom").get("__name__").toString());
        PyObject first = py.getModule("os.path");
        PyObject second = py.getModule("os.path");
        assertEquals(first.id(), second.id());
        first.close();
        assertEquals("posixpath", second.get("__name__").toString());
    }

    static Stream<Arguments> missingModules() {
        return Stream.of(
                Arguments.of("no_such_module", "ModuleNotFoundError: No module named 'no_such_module'"),
                Arguments.of("xml.no_such_module", "ModuleNotFoundError: No module named 'xml.no_such_module'"),
                Arguments.of(".relative", "TypeError: the 'package' argument is required to perform a relative "
                        + "import for '.relative'"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("missingModules")
    void aModuleThatCannotBeImportedIsAPyException(String name, String expected) {
        PyException e = assertThrows(PyException.class, () -> py.getModule(name));
        assertTrue(e.getMessage().contains(expected), e.getMessage());
    }

    @Test
    void fromJavaAndToJavaRoundTrip() {
        assertNull(PyObject.fromJava(null));
        assertEquals("text", PyObject.fromJava("text").toJava(String.class));
        assertEquals(Integer.valueOf(42), PyObject.fromJava(42).toJava(Integer.class));
        assertEquals(Integer.valueOf(42), PyObject.fromJava(42).toJava(int.class));
        PyObject obj = module.callAttr("make");
        assertEquals(obj.id(), PyObject.fromJava(obj).id());
        assertEquals(obj.id(), obj.toJava(PyObject.class).id());
    }

    @Test
    void toJavaRefusalsAreTheJavaExceptionsOfTheirKind() {
        PyObject text = PyObject.fromJava("text");
        NullPointerException npe = assertThrows(NullPointerException.class, () -> text.toJava(null));
        assertEquals("klass", npe.getMessage());
        ClassCastException cce = assertThrows(ClassCastException.class, () -> text.toJava(Integer.class));
        assertFalse(cce.getMessage().isEmpty());
    }

    @Test
    void closeReleasesAtOnceAndLaterUseIsRefused() {
        int before = alive();
        PyObject obj = module.callAttr("make");
        assertEquals(before + 1, alive());
        obj.close();
        assertEquals(before, alive());
        assertTrue(obj.isClosed());
        obj.close();
        List<Executable> uses = new ArrayList<>();
        uses.add(obj::toString);
        uses.add(obj::hashCode);
        uses.add(obj::id);
        uses.add(obj::toInt);
        uses.add(obj::dir);
        uses.add(obj::type);
        uses.add(() -> obj.get("x"));
        uses.add(() -> obj.call());
        uses.add(() -> obj.equals(obj));
        uses.add(() -> obj.toJava(Object.class));
        uses.add(() -> PyObject.fromJava(obj));
        for (Executable use : uses) {
            assertThrows(IllegalStateException.class, use);
        }
    }

    @Test
    void closeDuringACallOnAnotherThreadWaitsForTheCallToEnd() throws Exception {
        PyObject blocker = module.callAttr("Blocker");
        PyObject started = blocker.get("started");
        PyObject released = blocker.get("released");
        int before = alive();
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            Future<String> call = pool.submit(() -> blocker.callAttr("wait").toString());
            started.callAttr("wait");
            blocker.close();
            assertEquals(before, alive());
            released.callAttr("set");
            assertEquals("released", call.get());
            assertEquals(before - 1, alive());
            assertThrows(IllegalStateException.class, blocker::toString);
        } finally {
            pool.shutdown();
        }
    }

    @Test
    void manyThreadsCloseWhileOthersUseOtherObjects() throws Exception {
        int threads = 8;
        int rounds = 5000;
        PyObject shared = module.callAttr("make");
        int before = alive();
        ExecutorService pool = Executors.newFixedThreadPool(threads * 2);
        CountDownLatch go = new CountDownLatch(1);
        AtomicBoolean closing = new AtomicBoolean(true);
        List<Future<?>> closers = new ArrayList<>();
        List<Future<Integer>> users = new ArrayList<>();
        try {
            for (int t = 0; t < threads; t++) {
                closers.add(pool.submit(() -> {
                    go.await();
                    for (int i = 0; i < rounds; i++) {
                        PyObject obj = module.callAttr("make");
                        obj.toString();
                        obj.close();
                    }
                    return null;
                }));
                users.add(pool.submit(() -> {
                    go.await();
                    int calls = 0;
                    String text = shared.repr();
                    while (closing.get() || calls == 0) {
                        assertEquals(text, shared.repr());
                        assertEquals(shared.id(), PyObject.fromJava(shared).id());
                        calls++;
                    }
                    return calls;
                }));
            }
            go.countDown();
            for (Future<?> f : closers) {
                f.get();
            }
            closing.set(false);
            for (Future<Integer> f : users) {
                assertTrue(f.get() > 0);
            }
        } finally {
            pool.shutdown();
        }
        assertEquals(before, alive());
    }

    @Test
    void tenMillionDroppedResultsKeepMemoryBounded() throws Exception {
        int total = 10_000_000;
        int step = 1_000_000;
        int sample = 50_000;
        PyObject make = module.get("make");
        Runtime rt = Runtime.getRuntime();
        String[] start = settled();
        long maxAlive = 0;
        for (int i = 1; i <= total; i++) {
            make.call();
            if (i % sample == 0) {
                // Not settled: what the collector and the cleaner have not
                // caught up with yet while results keep being dropped.
                maxAlive = Math.max(maxAlive, alive());
            }
            if (i % step == 0) {
                String[] f = figures();
                maxAlive = Math.max(maxAlive, Long.parseLong(f[0]));
                System.out.printf("after %,d dropped: %s alive, %s gc objects, %s blocks; JVM heap %,d KiB%n", i,
                        f[0], f[1], f[2], (rt.totalMemory() - rt.freeMemory()) / 1024);
            }
        }
        String[] end = settled();
        System.gc();
        long heap = (rt.totalMemory() - rt.freeMemory()) / 1024;
        System.out.printf("settled: %s alive, %s gc objects, %s blocks (at the start %s, %s, %s); "
                + "JVM heap after System.gc() %,d KiB; at most %,d alive on the way%n", end[0], end[1], end[2],
                start[0], start[1], start[2], heap, maxAlive);
        assertTrue(maxAlive < step, "at most " + maxAlive + " alive in a run of " + total);
        // Every result was dropped young, so young collections alone find
        // them all, unless one promoted them with their phantom references.
        assertTrue(Long.parseLong(end[0]) <= Long.parseLong(start[0]) + 1000, end[0] + " alive");
        assertTrue(Long.parseLong(end[1]) < Long.parseLong(start[1]) + 10_000, end[1] + " gc objects");
        assertTrue(Long.parseLong(end[2]) < Long.parseLong(start[2]) + 100_000, end[2] + " blocks");
        // What the collections promoted waits for a collection of the old
        // generation, which only System.gc() brings on at once.
        assumeTrue(explicitCollections(), "System.gc() does nothing: the old generation waits for the collector");
        assertTrue(heap < 256 * 1024, heap + " KiB of JVM heap");
    }

    @SuppressWarnings("unused")
    private static volatile byte[] sink;

    private static boolean explicitCollections() {
        java.lang.ref.WeakReference<Object> sentinel = new java.lang.ref.WeakReference<>(new Object());
        System.gc();
        return sentinel.get() == null;
    }

    private static String[] figures() {
        return module.callAttr("figures").toString().split(" ");
    }

    // The figures after the collector and the cleaner have caught up with
    // every result dropped so far. Where System.gc() does nothing
    // (-XX:+DisableExplicitGC), short-lived garbage brings on young
    // collections instead.
    private static String[] settled() throws InterruptedException {
        for (int tries = 0;; tries++) {
            System.gc();
            for (int i = 0; i < 256; i++) {
                sink = new byte[1 << 16];
            }
            Thread.sleep(20);
            String[] f = figures();
            if (Long.parseLong(f[0]) < 1000 || tries == 500) {
                return f;
            }
        }
    }
}
