package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Many Java threads and Python threads in the interpreter at once. */
class StressConcurrencyTest {
    private static final int JAVA_THREADS = 16;
    private static final int PYTHON_THREADS = 4;
    private static final int ITERATIONS = 250;
    // Generous: a run that needs it has hung, not slowed down.
    private static final long TIMEOUT_SECONDS = 120;

    private static Python py;
    private static PyObject objects;
    private static ExecutorService pool;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        objects = py.getModule("rel_objects");
        pool = Executors.newFixedThreadPool(JAVA_THREADS);
    }

    @AfterAll
    static void stop() {
        pool.shutdownNow();
    }

    /**
     * Every PyObject operation once, each result checked; `t` and `i` make
     * the values distinct. Some results are left to the collector, so the
     * cleaner thread releases handles alongside.
     */
    private static void mix(PyObject builtins, int t, int i) {
        int n = t * 100000 + i;
        try (PyObject plain = objects.callAttr("Plain", new Kwarg("value", n))) {
            assertEquals(n + 2, plain.callAttr("add", 2).toInt());
            assertEquals(n + 2, plain.get("value").toLong());
            assertTrue(plain.containsKey("add"));
            assertFalse(plain.containsKey("missing"));
            try (PyObject old = plain.put("extra", "t" + t)) {
                assertNull(old);
            }
            assertEquals("t" + t, plain.get("extra").toString());
            assertEquals("'t" + t + "'", plain.remove("extra").repr());
            assertTrue(plain.dir().contains("value"));
            try (PyObject type = plain.type()) {
                assertEquals("Plain", type.get("__name__").toString());
            }
        }
        try (PyObject number = PyObject.fromJava(n); PyObject same = PyObject.fromJava((long) n)) {
            assertEquals(number, same);
            assertEquals(number.hashCode(), same.hashCode());
            assertEquals((double) n, number.toDouble());
            assertEquals((float) (i % 1000), PyObject.fromJava(i % 1000).toFloat());
            assertEquals((short) (i % 30000), PyObject.fromJava(i % 30000).toShort());
            assertEquals((byte) (i % 100), PyObject.fromJava(i % 100).toByte());
            assertEquals(n % 2 == 0, PyObject.fromJava(n % 2 == 0).toBoolean());
            assertEquals(Integer.valueOf(n), number.toJava(Integer.class));
            assertTrue(number.id() != 0);
        }
        try (PyObject text = builtins.callAttr("chr", 0x1F600 + (i % 16))) {
            assertEquals(new String(Character.toChars(0x1F600 + (i % 16))), text.toString());
        }
        assertEquals('x', PyObject.fromJava("x").toChar());
        assertEquals(Integer.valueOf(n), builtins.callAttrAs("abs", int.class, -n));
        assertEquals("t" + t, builtins.callAttrAs("str", String.class, "t" + t));
        assertEquals(Integer.valueOf(n), builtins.callAttrAs("max", int.class, n, -n));
        assertEquals(Long.valueOf(n),
                builtins.callAttrAs("int", Long.class, Integer.toHexString(n), new Kwarg("base", 16)));
        try (PyObject abs = builtins.get("abs"); PyObject plain = objects.callAttr("Plain", n)) {
            assertEquals(Long.valueOf(n), abs.callAs(long.class, -n));
            assertEquals(Double.valueOf(n), abs.callAs(Double.class, (double) -n));
            assertEquals(Long.valueOf(n), plain.getAs("value", long.class));
            assertEquals(Integer.valueOf(n), plain.getAs("value", Integer.class));
            assertNull(plain.getAs("missing", String.class));
            ClassCastException cast = assertThrows(ClassCastException.class, () -> plain.getAs("value", String.class));
            assertEquals("TypeError: Cannot convert int object to Java java.lang.String", cast.getMessage());
        }

        PyException e = assertThrows(PyException.class, () -> objects.callAttr("descend", 0, null));
        assertEquals("ValueError: innermost", e.getMessage());
        try (PyObject len = builtins.get("len")) {
            assertEquals(3, len.call("abc").toInt());
        }
    }

    @Test
    void javaThreadsMixEveryOperationWhilePythonThreadsCallJava() throws Exception {
        AtomicInteger javaCalls = new AtomicInteger();
        IntSupplier supplier = javaCalls::incrementAndGet;
        PyObject callers = objects.callAttr("Callers", PYTHON_THREADS, supplier);
        PyObject builtins = py.getBuiltins();
        CountDownLatch ready = new CountDownLatch(JAVA_THREADS);
        List<Future<Integer>> results = new ArrayList<>();
        for (int t = 0; t < JAVA_THREADS; t++) {
            int thread = t;
            results.add(pool.submit(() -> {
                ready.countDown();
                assertTrue(ready.await(TIMEOUT_SECONDS, TimeUnit.SECONDS), "threads did not start");
                for (int i = 0; i < ITERATIONS; i++) {
                    mix(builtins, thread, i);
                }
                return ITERATIONS;
            }));
        }
        int done = 0;
        for (Future<Integer> f : results) {
            done += f.get(TIMEOUT_SECONDS, TimeUnit.SECONDS);
        }
        int pythonCalls = callers.callAttr("stop", TIMEOUT_SECONDS).toInt();
        System.out.printf("stress: %d Java threads x %d iterations of the mix (%d), %d Python threads made "
                + "%d calls into Java%n", JAVA_THREADS, ITERATIONS, done, PYTHON_THREADS, pythonCalls);
        assertEquals(JAVA_THREADS * ITERATIONS, done);
        assertTrue(pythonCalls > 0, "the Python threads never ran");
        assertEquals(pythonCalls, javaCalls.get());
    }

    @Test
    void aJavaLockHeldWhileWaitingForPythonDoesNotDeadlock() throws Exception {
        final int rounds = 200;
        Object lock = new Object();
        AtomicInteger inside = new AtomicInteger();
        Callable<Object> takesTheLock = () -> {
            synchronized (lock) {
                return inside.incrementAndGet();
            }
        };
        for (int r = 0; r < rounds; r++) {
            CountDownLatch holding = new CountDownLatch(1);
            CountDownLatch release = new CountDownLatch(1);
            // The holder takes the Java lock, then waits to enter Python
            // while the caller's Python code waits in Java for that lock.
            Future<Integer> holder = pool.submit(() -> {
                synchronized (lock) {
                    holding.countDown();
                    assertTrue(release.await(TIMEOUT_SECONDS, TimeUnit.SECONDS), "caller never blocked");
                    try (PyObject len = py.getBuiltins().callAttr("len", "four")) {
                        return len.toInt();
                    }
                }
            });
            assertTrue(holding.await(TIMEOUT_SECONDS, TimeUnit.SECONDS), "holder never took the lock");
            AtomicReference<Thread> callerThread = new AtomicReference<>();
            Future<Integer> caller = pool.submit(() -> {
                callerThread.set(Thread.currentThread());
                return objects.callAttr("call", takesTheLock).toInt();
            });
            waitUntilBlocked(callerThread);
            release.countDown();
            assertEquals(4, holder.get(TIMEOUT_SECONDS, TimeUnit.SECONDS));
            assertEquals(r + 1, caller.get(TIMEOUT_SECONDS, TimeUnit.SECONDS));
        }
        System.out.printf("lock ordering: %d rounds of 2 threads, Java lock against the interpreter lock%n",
                rounds);
        assertEquals(rounds, inside.get());
    }

    private static void waitUntilBlocked(AtomicReference<Thread> thread) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(TIMEOUT_SECONDS);
        while (thread.get() == null || thread.get().getState() != Thread.State.BLOCKED) {
            assertTrue(System.nanoTime() < deadline, "the caller never reached the Java lock");
            Thread.sleep(1);
        }
    }
}
