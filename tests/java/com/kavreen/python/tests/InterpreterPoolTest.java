package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Interpreter;
import com.kavreen.python.InterpreterPool;
import com.kavreen.python.PyException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A pool lends each of its interpreters to one task at a time, prepared by
 * its initialiser, and closes them only after the tasks that hold them end.
 */
class InterpreterPoolTest {
    private static final long WAIT_SECONDS = 60;

    @BeforeAll
    static void start() {
        TestPython.start();
    }

    /** Runs {@code body} on a new thread; its failure is rethrown by {@link Future#get}. */
    private static <T> Future<T> on(ExecutorService threads, java.util.concurrent.Callable<T> body) {
        return threads.submit(body);
    }

    private static Throwable failureOf(Future<?> f) throws InterruptedException, TimeoutException {
        try {
            f.get(WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (ExecutionException e) {
            return e.getCause();
        }
        return null;
    }

    // Waits until `t` is parked, so that what the test does next happens
    // while it waits for an interpreter.
    private static void awaitWaiting(Thread t) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (t.getState() != Thread.State.WAITING && t.getState() != Thread.State.TIMED_WAITING) {
            assertTrue(System.nanoTime() < deadline, "the caller never waited");
            Thread.sleep(1);
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, -1})
    void sizeBelowOneIsRefused(int size) {
        IllegalArgumentException e =
                assertThrows(IllegalArgumentException.class, () -> InterpreterPool.create(size, null));
        assertTrue(e.getMessage().contains(Integer.toString(size)), e.getMessage());
    }

    @Test
    void closedPoolRefusesEveryKindOfTaskAndClosesOnce() throws Exception {
        List<Interpreter> made = Collections.synchronizedList(new ArrayList<>());
        InterpreterPool pool = InterpreterPool.create(2, made::add);
        assertEquals(2, pool.size());
        assertEquals(Integer.valueOf(7), pool.call(interp -> interp.eval("3 + 4").toJava(Integer.class)));
        pool.close();
        pool.close();
        assertTrue(pool.isClosed());
        for (Interpreter interp : made) {
            assertTrue(interp.isClosed(), interp.getName());
        }
        List<org.junit.jupiter.api.function.Executable> uses = new ArrayList<>();
        uses.add(() -> pool.call(interp -> 1));
        uses.add(() -> pool.call(interp -> 1, 1, TimeUnit.SECONDS));
        uses.add(() -> pool.run(interp -> {}));
        for (org.junit.jupiter.api.function.Executable use : uses) {
            assertEquals("pool closed", assertThrows(IllegalStateException.class, use).getMessage());
        }
    }

    @Test
    void initializerThatRaisesClosesEveryInterpreterMade() {
        List<Interpreter> made = new ArrayList<>();
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> InterpreterPool.create(4, interp -> {
            made.add(interp);
            interp.exec("ready = True");
            if (made.size() == 3) {
                interp.exec("raise ValueError('no config here')");
            }
        }));
        assertEquals(3, made.size(), "the fourth interpreter is never made");
        PyException cause = assertInstanceOf(PyException.class, e.getCause());
        assertTrue(cause.getMessage().contains("no config here"), cause.getMessage());
        assertTrue(e.getMessage().contains(made.get(2).getName() + ":"), e.getMessage());
        for (Interpreter interp : made) {
            assertTrue(interp.isClosed(), interp.getName() + " is left open");
        }
    }

    @Test
    void failingTaskGivesItsInterpreterBack() throws Exception {
        try (InterpreterPool pool = InterpreterPool.create(1, interp -> interp.exec("calls = 0"))) {
            List<org.junit.jupiter.api.function.Executable> failing = new ArrayList<>();
            failing.add(() -> pool.call(interp -> {
                throw new IllegalArgumentException("java side");
            }));
            failing.add(() -> pool.run(interp -> interp.exec("calls += 1\nraise KeyError('python side')")));
            assertThrows(IllegalArgumentException.class, failing.get(0));
            assertTrue(assertThrows(PyException.class, failing.get(1)).getMessage().contains("python side"));
            // With one interpreter, a lost one would time out here.
            assertEquals(Long.valueOf(1), pool.call(interp -> interp.eval("calls").toLong(), 10, TimeUnit.SECONDS));
        }
    }

    @Test
    void waitingCallerTimesOutOrIsInterrupted() throws Exception {
        ExecutorService threads = Executors.newCachedThreadPool();
        try (InterpreterPool pool = InterpreterPool.create(1, null)) {
            CountDownLatch holding = new CountDownLatch(1);
            CountDownLatch release = new CountDownLatch(1);
            Future<?> holder = on(threads, () -> pool.call(interp -> {
                holding.countDown();
                try {
                    return release.await(WAIT_SECONDS, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    throw new IllegalStateException(e);
                }
            }));
            assertTrue(holding.await(WAIT_SECONDS, TimeUnit.SECONDS));

            assertThrows(TimeoutException.class, () -> pool.call(interp -> 1, 20, TimeUnit.MILLISECONDS));
            assertThrows(TimeoutException.class, () -> pool.call(interp -> 1, 0, TimeUnit.MILLISECONDS));

            AtomicReference<Thread> waiter = new AtomicReference<>();
            Future<Object> interrupted = on(threads, () -> {
                waiter.set(Thread.currentThread());
                return pool.call(interp -> 1);
            });
            while (waiter.get() == null) {
                Thread.sleep(1);
            }
            awaitWaiting(waiter.get());
            waiter.get().interrupt();
            assertInstanceOf(InterruptedException.class, failureOf(interrupted));

            Thread.currentThread().interrupt();
            assertThrows(InterruptedException.class, () -> pool.call(interp -> 1));
            assertFalse(Thread.interrupted(), "the interrupt was consumed by the refused call");

            release.countDown();
            assertEquals(null, failureOf(holder));
            assertEquals(Integer.valueOf(1), pool.call(interp -> 1, 10, TimeUnit.SECONDS));
        } finally {
            threads.shutdownNow();
        }
    }

    @Test
    void burstFromManyThreadsRunsEachTaskOnAnInterpreterOfItsOwn() throws Exception {
        int size = 4;
        int threads = 32;
        int tasks = 10_000;
        Map<Interpreter, AtomicInteger> inUse = Collections.synchronizedMap(new IdentityHashMap<>());
        ExecutorService callers = Executors.newFixedThreadPool(threads);
        try (InterpreterPool pool = InterpreterPool.create(size, interp -> {
            interp.exec("done = 0\ndef task(i):\n    global done\n    done += 1\n    return i * 3 + 1\n");
            inUse.put(interp, new AtomicInteger());
        })) {
            AtomicInteger overlaps = new AtomicInteger();
            List<Future<Long>> results = new ArrayList<>(tasks);
            for (int i = 0; i < tasks; i++) {
                long n = i;
                results.add(callers.submit(() -> pool.call(interp -> {
                    AtomicInteger holders = inUse.get(interp);
                    if (holders.incrementAndGet() != 1) {
                        overlaps.incrementAndGet();
                    }
                    try {
                        return interp.getModule("__main__").callAttrAs("task", long.class, n);
                    } finally {
                        holders.decrementAndGet();
                    }
                })));
            }
            for (int i = 0; i < tasks; i++) {
                assertEquals(Long.valueOf(i * 3L + 1), results.get(i).get(WAIT_SECONDS, TimeUnit.SECONDS));
            }
            assertEquals(0, overlaps.get(), "tasks that shared an interpreter");
            long done = 0;
            for (Interpreter interp : inUse.keySet()) {
                done += interp.getModule("__main__").getAs("done", long.class);
            }
            assertEquals(tasks, done, "tasks counted by the interpreters' own state");
        } finally {
            callers.shutdownNow();
        }
    }

    @Test
    void closeWakesWaitersAndWaitsForRunningTasks() throws Exception {
        ExecutorService threads = Executors.newCachedThreadPool();
        List<Interpreter> made = Collections.synchronizedList(new ArrayList<>());
        InterpreterPool pool = InterpreterPool.create(2, made::add);
        try {
            CountDownLatch running = new CountDownLatch(2);
            CountDownLatch release = new CountDownLatch(1);
            List<Future<Long>> tasks = new ArrayList<>();
            for (int i = 0; i < 2; i++) {
                tasks.add(on(threads, () -> pool.call(interp -> {
                    running.countDown();
                    try {
                        release.await(WAIT_SECONDS, TimeUnit.SECONDS);
                    } catch (InterruptedException e) {
                        throw new IllegalStateException(e);
                    }
                    // Still usable: the close waits for this task.
                    return interp.eval("6 * 7").toLong();
                })));
            }
            assertTrue(running.await(WAIT_SECONDS, TimeUnit.SECONDS));
            AtomicReference<Thread> waiterThread = new AtomicReference<>();
            Future<Object> waiter = on(threads, () -> {
                waiterThread.set(Thread.currentThread());
                return pool.call(interp -> 1);
            });
            while (waiterThread.get() == null) {
                Thread.sleep(1);
            }
            awaitWaiting(waiterThread.get());

            AtomicReference<Thread> closerThread = new AtomicReference<>();
            Future<Object> closer = on(threads, () -> {
                closerThread.set(Thread.currentThread());
                pool.close();
                return null;
            });
            Throwable woken = failureOf(waiter);
            assertInstanceOf(IllegalStateException.class, woken);
            assertEquals("pool closed", woken.getMessage());
            assertEquals("pool closed",
                    assertThrows(IllegalStateException.class, () -> pool.call(interp -> 1)).getMessage());
            assertFalse(closer.isDone(), "close returned while tasks still ran");
            for (Interpreter interp : made) {
                assertFalse(interp.isClosed(), interp.getName() + " closed under a running task");
            }

            release.countDown();
            for (Future<Long> t : tasks) {
                assertEquals(Long.valueOf(42), t.get(WAIT_SECONDS, TimeUnit.SECONDS));
            }
            assertEquals(null, failureOf(closer));
            for (Interpreter interp : made) {
                assertTrue(interp.isClosed(), interp.getName());
            }
        } finally {
            threads.shutdownNow();
            pool.close();
        }
    }

    @Test
    void taskCannotCloseItsOwnPool() throws Exception {
        try (InterpreterPool pool = InterpreterPool.create(1, null)) {
            IllegalStateException e = pool.call(interp -> assertThrows(IllegalStateException.class, pool::close));
            assertTrue(e.getMessage().contains("task"), e.getMessage());
            assertFalse(pool.isClosed());
            Set<Interpreter> seen = Collections.newSetFromMap(new IdentityHashMap<>());
            seen.add(pool.call(interp -> interp));
            assertSame(seen.iterator().next(), pool.call(interp -> interp), "one interpreter, lent again");
        }
    }
}
