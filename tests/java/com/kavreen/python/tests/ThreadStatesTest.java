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

    // Other threads of this JVM (the handle cleaner, pools of other tests)
    // may take a state of their own while a test runs; a leak of one state
    // per ended thread exceeds this many times over.
    private static final int OTHERS = 2;

    // Thread states are given back as the native thread ends, which is a
    // little after Java sees it terminated; each state's own data (the
    // marks) goes with it.
    private static void awaitAtMost(int expected) throws InterruptedException {
        long deadline = System.currentTimeMillis() + TIMEOUT_MILLIS;
        while ((count() > expected + OTHERS || states.callAttrAs("live_marks", int.class) != 0)
                && System.currentTimeMillis() < deadline) {
            Thread.sleep(5);
        }
        int seen = count();
        assertTrue(seen <= expected + OTHERS, "thread states: " + seen + ", expected " + expected);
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
        awaitAtMost(before);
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
        awaitAtMost(before);
        assertEquals(Integer.valueOf(5), states.callAttrAs("size", int.class, "abcde"));
    }

    @Test
    void pooledThreadsKeepOneStateEachAndPythonThreadsKeepTheirOwn() throws Exception {
        int before = count();
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            // Every pool thread marks its state before the rounds begin.
            java.util.concurrent.CyclicBarrier all = new java.util.concurrent.CyclicBarrier(4);
            List<java.util.concurrent.Future<Object>> marking = new ArrayList<>();
            for (int i = 0; i < 4; i++) {
                marking.add(pool.submit(() -> {
                    states.callAttr("mark", 0);
                    all.await(TIMEOUT_MILLIS, TimeUnit.MILLISECONDS);
                    return null;
                }));
            }
            for (java.util.concurrent.Future<Object> m : marking) {
                m.get(TIMEOUT_MILLIS, TimeUnit.MILLISECONDS);
            }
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
            // The four pool threads, each with the one state it kept, the
            // mark of its first round still in it.
            List<java.util.concurrent.Future<Integer>> marks = new ArrayList<>();
            for (int i = 0; i < 4; i++) {
                marks.add(pool.submit(() -> states.callAttrAs("marked", Integer.class)));
            }
            for (java.util.concurrent.Future<Integer> m : marks) {
                assertEquals(Integer.valueOf(0), m.get(TIMEOUT_MILLIS, TimeUnit.MILLISECONDS));
            }
            int seen = count();
            assertTrue(seen <= before + 4 + OTHERS, "thread states: " + seen + ", expected " + (before + 4));
        } finally {
            pool.shutdown();
            assertTrue(pool.awaitTermination(TIMEOUT_MILLIS, TimeUnit.MILLISECONDS));
        }
        awaitAtMost(before);
    }
}
