package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyObject;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A Java thread that Python did not start keeps one Python thread state
 * from its first call until it ends, and gives it back when it ends, however
 * it ends.
 */
class ThreadStatesTest {
    private static final long TIMEOUT_MILLIS = 30_000;

    private static PyObject states;

    @BeforeAll
    static void start() {
        states = TestPython.start().getModule("thread_states");
    }

    private static int count() {
        return states.callAttrAs("count", int.class);
    }

    // Thread states are given back as the native thread ends, which is a
    // little after Java sees it terminated.
    private static void awaitStates(int expected) throws InterruptedException {
        long deadline = System.currentTimeMillis() + TIMEOUT_MILLIS;
        while (count() != expected && System.currentTimeMillis() < deadline) {
            Thread.sleep(5);
        }
        assertEquals(expected, count(), "thread states");
    }

    // ... and a state's own data (its marks) goes with it.
    private static void awaitCount(int expected) throws InterruptedException {
        awaitStates(expected);
        assertEquals(Integer.valueOf(0), states.callAttrAs("live_marks", int.class), "marks of ended threads");
    }

    private static final class Ends extends Error {
        private static final long serialVersionUID = 1L;
    }

    @Test
    void threadsThatEndHoldingNothingGiveTheirStateBack() throws Exception {
        int before = count();
        ConcurrentLinkedQueue<Throwable> failures = new ConcurrentLinkedQueue<>();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 32; t++) {
            int id = t;
            threads.add(new Thread(() -> {
                try {
                    assertNull(states.callAttrAs("marked", Integer.class), "a new thread starts unmarked");
                    states.callAttr("mark", id);
                    // Later crossings find the same state, mark and all.
                    for (int i = 0; i < 100; i++) {
                        assertEquals(Integer.valueOf(id), states.callAttrAs("marked", Integer.class));
                    }
                    try (PyObject m = states.callAttr("marked")) {
                        assertEquals(id, m.toInt());
                    }
                } catch (Throwable e) {
                    failures.add(e);
                }
            }, "ends-holding-nothing-" + t));
        }
        threads.forEach(Thread::start);
        for (Thread t : threads) {
            t.join(TIMEOUT_MILLIS);
        }
        assertTrue(failures.isEmpty(), () -> failures.peek().toString());
        awaitCount(before);
    }

    @Test
    void aThreadThatEndsInsideACallbackGivesItsStateBack() throws Exception {
        int before = count();
        ConcurrentLinkedQueue<Throwable> uncaught = new ConcurrentLinkedQueue<>();
        Callable<Object> ending = () -> {
            throw new Ends();
        };
        Thread t = new Thread(() -> {
            states.callAttr("mark", 7);
            // The Error leaves Python and then the thread, which ends with it.
            states.callAttr("call", ending);
        }, "ends-inside-a-callback");
        t.setUncaughtExceptionHandler((thread, e) -> uncaught.add(e));
        t.start();
        t.join(TIMEOUT_MILLIS);
        assertEquals(1, uncaught.size());
        assertTrue(uncaught.peek() instanceof Ends, uncaught.peek().toString());
        awaitCount(before);
        assertEquals(Integer.valueOf(5), states.callAttrAs("size", int.class, "abcde"));
    }

    @Test
    void pooledThreadsKeepOneStateEachAndPythonThreadsKeepTheirOwn() throws Exception {
        int before = count();
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            for (int round = 0; round < 50; round++) {
                List<java.util.concurrent.Future<Integer>> results = new ArrayList<>();
                for (int i = 0; i < 4; i++) {
                    int v = round * 4 + i;
                    results.add(pool.submit(() -> states.callAttrAs("on_python_thread", int.class,
                            (Callable<Object>) () -> states.callAttrAs("size", int.class, new int[v]))));
                }
                for (int i = 0; i < 4; i++) {
                    assertEquals(Integer.valueOf(round * 4 + i), results.get(i).get(TIMEOUT_MILLIS,
                            TimeUnit.MILLISECONDS));
                }
            }
            // The four pool threads, each with the one state it kept.
            awaitStates(before + 4);
        } finally {
            pool.shutdown();
            assertTrue(pool.awaitTermination(TIMEOUT_MILLIS, TimeUnit.MILLISECONDS));
        }
        awaitCount(before);
    }
}
