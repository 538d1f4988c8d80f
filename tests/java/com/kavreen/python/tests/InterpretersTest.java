package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Interpreter;
import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.BiConsumer;
import java.util.function.Consumer;
import java.util.function.IntUnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Interpreters beside the main one: each with its own modules, usable from
 * any thread, their objects bound to them, and closed cleanly while their
 * objects, proxies and other threads are still about.
 */
class InterpretersTest {
    private static Python python;
    private static PyObject states;

    @BeforeAll
    static void start() {
        python = TestPython.start();
        states = python.getModule("interp_states");
    }

    private static long idOf(Interpreter interp) {
        return Long.parseLong(interp.getName().substring("interpreter ".length()));
    }

    private static int stateCount(Interpreter interp) {
        return states.callAttrAs("count", int.class, idOf(interp));
    }

    @Test
    void eachInterpreterHasItsOwnModulesAndMain(@TempDir Path dir) throws IOException {
        Files.write(dir.resolve("counter_mod.py"),
                Arrays.asList("count = 0", "def bump():", "    global count", "    count += 1", "    return count"));
        Interpreter.Options options = new Interpreter.Options().pythonPath(dir.toString());
        try (Interpreter a = Python.newInterpreter(options); Interpreter b = Python.newInterpreter(options)) {
            assertNotEquals(a.getName(), b.getName());
            assertEquals(Integer.parseInt(Python.pythonVersion().substring(2)) >= 12, a.isIsolated());
            PyObject ca = a.getModule("counter_mod");
            PyObject cb = b.getModule("counter_mod");
            assertEquals(1, ca.callAttrAs("bump", int.class));
            assertEquals(2, ca.callAttrAs("bump", int.class));
            assertEquals(1, cb.callAttrAs("bump", int.class));
            // The same module again, from the interpreter's own sys.modules.
            assertEquals(3, a.getModule("counter_mod").callAttrAs("bump", int.class));
            a.exec("seen = 'a'");
            assertEquals("a", a.eval("seen").toString());
            assertEquals(false, b.eval("'seen' in globals()").toBoolean());
            assertEquals(false, python.eval("'counter_mod' in __import__('sys').modules").toBoolean());
            assertEquals(dir.toString(), a.eval("__import__('sys').path[0]").toString());
            assertEquals(python.eval("__import__('sys').path").toJava(List.class).size() + 1,
                    a.eval("len(__import__('sys').path)").toInt());
        }
    }

    // Each use of `foreign` (an object of another interpreter) in `home`.
    static Stream<Arguments> crossings() {
        List<Arguments> uses = new ArrayList<>();
        BiConsumer<PyObject, PyObject> argument = (home, foreign) -> home.callAttr("append", foreign);
        BiConsumer<PyObject, PyObject> kwarg = (home, foreign) -> home.callAttr("extend", new Kwarg("k", foreign));
        BiConsumer<PyObject, PyObject> attribute = (home, foreign) -> home.put("x", foreign);
        BiConsumer<PyObject, PyObject> item = (home, foreign) -> home.asList().add(foreign);
        BiConsumer<PyObject, PyObject> receiver = (home, foreign) -> foreign.equals(home);
        uses.add(Arguments.of("argument", argument));
        uses.add(Arguments.of("Kwarg value", kwarg));
        uses.add(Arguments.of("attribute value", attribute));
        uses.add(Arguments.of("list item", item));
        uses.add(Arguments.of("compared with", receiver));
        return uses.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("crossings")
    void aPyObjectOfAnotherInterpreterIsRefusedNamingBoth(String use, BiConsumer<PyObject, PyObject> op) {
        try (Interpreter a = Python.newInterpreter(); Interpreter b = Python.newInterpreter()) {
            PyObject[][] pairs = {
                {a.eval("[]"), b.eval("[]")},
                {a.eval("[]"), python.eval("[]")},
                {python.eval("[]"), a.eval("[]")},
            };
            for (PyObject[] pair : pairs) {
                IllegalStateException e = assertThrows(IllegalStateException.class, () -> op.accept(pair[0], pair[1]));
                String owner = ownerName(pair[1], a, b);
                String user = ownerName(pair[0], a, b);
                assertEquals("PyObject of " + (use.equals("compared with") ? user : owner) + " used in "
                        + (use.equals("compared with") ? owner : user), e.getMessage(), use);
                assertEquals(0, pair[0].callAttrAs("__len__", int.class), use);
            }
        }
    }

    private static String ownerName(PyObject o, Interpreter a, Interpreter b) {
        return o.toString().equals("[]") && isOf(o, a) ? a.getName() : isOf(o, b) ? b.getName() : "main interpreter";
    }

    // Whether `o` belongs to `interp`: only there may it be used.
    private static boolean isOf(PyObject o, Interpreter interp) {
        try (PyObject probe = interp.eval("[]")) {
            probe.equals(o);
            return true;
        } catch (IllegalStateException e) {
            return false;
        }
    }

    @Test
    void namespacesAndCodeStayInTheirInterpreter() {
        try (Interpreter a = Python.newInterpreter()) {
            PyObject mainDict = python.eval("{}");
            PyObject code = python.compile("1", null, "eval");
            assertThrows(IllegalStateException.class, () -> a.eval("1", mainDict));
            assertThrows(IllegalStateException.class, () -> a.exec("x = 1", mainDict));
            assertThrows(IllegalStateException.class, () -> a.eval(code, null));
            assertThrows(IllegalStateException.class, () -> a.fromJava(mainDict));
            assertThrows(IllegalStateException.class, () -> python.eval("1", a.eval("{}")));
            PyObject own = a.eval("{}");
            a.exec("y = 2", own);
            assertEquals(2, own.asMap().get("y").toInt());
            assertEquals(3, a.eval(a.compile("1 + 2", "f.py", "eval"), null).toInt());
            assertEquals(7, a.fromJava(7).toInt());
            assertEquals(2, a.fromJava(new long[] {1, 2}).callAttrAs("__len__", int.class));
        }
    }

    // What a closed interpreter, and each kind of object it gave, refuses.
    @Test
    void aClosedInterpreterAndItsObjectsRefuseEveryUse() {
        Interpreter a = Python.newInterpreter();
        a.exec("import interp_work");
        PyObject list = a.eval("[1, 2]");
        PyObject module = a.getModule("interp_work");
        IntUnaryOperator proxy = module.get("adder").toJava(IntUnaryOperator.class);
        assertEquals(5, proxy.applyAsInt(5));
        PyObject dropped = a.eval("object()");
        assertFalse(a.isClosed());
        a.close();
        assertTrue(a.isClosed());
        a.close();
        String closed = a.getName() + " is closed";
        List<Runnable> uses = Arrays.asList(
                () -> a.eval("1"), () -> a.exec("x = 1"), () -> a.getModule("sys"), () -> a.getBuiltins(),
                () -> a.fromJava(1), () -> a.compile("1", null, "eval"), list::toString, () -> list.asList().size(),
                () -> list.callAttr("append", 3), () -> module.get("work"), () -> proxy.applyAsInt(1),
                () -> python.getBuiltins().callAttr("len", list));
        for (Runnable use : uses) {
            IllegalStateException e = assertThrows(IllegalStateException.class, use::run);
            assertTrue(e.getMessage().equals(closed) || e.getMessage().startsWith("PyObject of "), e.getMessage());
        }
        // Closing objects of a closed interpreter, or dropping them, is no error.
        list.close();
        list.close();
        dropped = null;
        System.gc();
        assertEquals(2, python.eval("1 + 1").toInt());
    }

    @Test
    void aThreadThatUsedThreeInterpretersLeavesNoStateBehind() throws Exception {
        Interpreter[] interps = {Python.newInterpreter(), Python.newInterpreter(), Python.newInterpreter()};
        try {
            int[] before = new int[3];
            for (int i = 0; i < 3; i++) {
                before[i] = stateCount(interps[i]);
            }
            int[] during = new int[3];
            Thread t = new Thread(() -> {
                for (int i = 0; i < 3; i++) {
                    assertEquals(i + 1, interps[i].eval(Integer.toString(i + 1)).toInt());
                }
                for (int i = 0; i < 3; i++) {
                    during[i] = stateCount(interps[i]);
                }
            });
            t.start();
            t.join();
            // The states go as the native thread ends, a little after Java
            // sees it terminated.
            long deadline = System.currentTimeMillis() + 30_000;
            for (int i = 0; i < 3; i++) {
                assertEquals(before[i] + 1, during[i], "while the thread lived, " + interps[i]);
                while (stateCount(interps[i]) != before[i] && System.currentTimeMillis() < deadline) {
                    Thread.sleep(5);
                }
                assertEquals(before[i], stateCount(interps[i]), "after the thread ended, " + interps[i]);
            }
        } finally {
            for (Interpreter interp : interps) {
                interp.close();
            }
        }
    }

    @Test
    void interpretersMadeByEightThreadsAtOnceAllWork() throws Exception {
        int n = 8;
        ExecutorService pool = Executors.newFixedThreadPool(n);
        CountDownLatch go = new CountDownLatch(1);
        try {
            List<Future<Integer>> made = new ArrayList<>();
            for (int i = 0; i < n; i++) {
                int k = i;
                made.add(pool.submit(() -> {
                    go.await();
                    try (Interpreter interp = Python.newInterpreter()) {
                        interp.exec("import java");
                        return interp.eval("java.jclass('java.lang.Integer').valueOf(" + k + ") + 1").toInt();
                    }
                }));
            }
            go.countDown();
            for (int i = 0; i < n; i++) {
                assertEquals(i + 1, made.get(i).get());
            }
        } finally {
            pool.shutdown();
        }
    }

    @Test
    void closingDeletesTheStatesOtherThreadsKeep() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            Interpreter a = Python.newInterpreter();
            List<Future<Integer>> done = new ArrayList<>();
            for (int i = 0; i < 4; i++) {
                int n = i;
                done.add(pool.submit(() -> a.eval(n + " * 2").toInt()));
            }
            for (int i = 0; i < 4; i++) {
                assertEquals(i * 2, done.get(i).get());
            }
            // The pool's threads live on, each with a state of `a`.
            a.close();
            assertThrows(IllegalStateException.class, () -> a.eval("1"));
            // They still use the main interpreter, and new interpreters.
            try (Interpreter b = Python.newInterpreter()) {
                for (int i = 0; i < 4; i++) {
                    assertEquals(3, pool.submit(() -> b.eval("3").toInt() + python.eval("0").toInt()).get());
                }
            }
        } finally {
            pool.shutdown();
        }
    }

    @Test
    void closingWaitsForRunningCallsAndSendsWaitingThreadsAway() throws Exception {
        Interpreter a = Python.newInterpreter();
        a.exec("import time\n"
                + "def hold(n):\n"
                + "    return sum(range(n)) > 0 and 'finished'\n"
                + "def busy(seconds):\n"
                + "    end = time.time() + seconds\n"
                + "    while time.time() < end:\n"
                + "        pass\n"
                + "    return 'finished'\n");
        PyObject main = a.getModule("__main__");
        CountDownLatch running = new CountDownLatch(1);
        ExecutorService pool = Executors.newFixedThreadPool(1);
        ExecutorService waiter = Executors.newFixedThreadPool(1);
        try {
            // With its states made, the waiter waits for the lock alone.
            assertEquals("finished", waiter.submit(() -> main.callAttrAs("busy", String.class, 0.0)).get());
            // sum() holds the interpreter's lock throughout.
            Future<String> holding = pool.submit(() -> {
                running.countDown();
                return main.callAttrAs("hold", String.class, 30_000_000);
            });
            running.await();
            Thread.sleep(50);
            // Waits for the lock, then finds the interpreter closing and
            // leaves rather than run for half a minute.
            Future<Throwable> waiting = waiter.submit(() -> {
                try {
                    return new AssertionError(main.callAttrAs("busy", String.class, 30.0));
                } catch (IllegalStateException e) {
                    return e;
                }
            });
            Thread.sleep(200);
            a.close();
            assertEquals("finished", holding.get(60, TimeUnit.SECONDS));
            Throwable sentAway = waiting.get(60, TimeUnit.SECONDS);
            assertEquals(a.getName() + " is closed", sentAway.getMessage(), sentAway.toString());
        } finally {
            pool.shutdown();
            waiter.shutdown();
        }
    }

    // 16 threads on 4 interpreters (and the main one), mixing calls, errors
    // with their Python frames, Java objects made in each interpreter and
    // callbacks from Java into each interpreter's objects.
    @Test
    void sixteenThreadsOnFourInterpreters() throws Exception {
        int interpreters = 4;
        Interpreter[] interps = new Interpreter[interpreters];
        PyObject[] work = new PyObject[interpreters + 1];
        IntUnaryOperator[] adders = new IntUnaryOperator[interpreters + 1];
        for (int i = 0; i <= interpreters; i++) {
            if (i < interpreters) {
                interps[i] = Python.newInterpreter();
            }
            work[i] = i < interpreters ? interps[i].getModule("interp_work") : python.getModule("interp_work");
            work[i].put("tag", 100 * (i + 1));
            adders[i] = work[i].get("adder").toJava(IntUnaryOperator.class);
        }
        ExecutorService pool = Executors.newFixedThreadPool(16);
        try {
            List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < 16; t++) {
                int thread = t;
                done.add(pool.submit(() -> {
                    for (int round = 0; round < 200; round++) {
                        int i = (thread + round) % (interpreters + 1);
                        int tag = 100 * (i + 1);
                        int n = thread * 1000 + round;
                        switch (round % 4) {
                            case 0:
                                assertEquals((long) n * n + tag, work[i].callAttrAs("work", long.class, n));
                                break;
                            case 1:
                                PyException e = assertThrows(PyException.class, () -> work[i].callAttr("fail", n));
                                assertEquals("ValueError: failed " + n + " in " + tag, e.getMessage());
                                assertTrue(Arrays.stream(e.getStackTrace()).anyMatch(
                                        f -> f.getFileName() != null && f.getFileName().equals("interp_work.py")
                                                && f.getMethodName().equals("fail")), "Python frame of fail");
                                break;
                            case 2:
                                assertEquals("n=" + n + " tag=" + tag, work[i].callAttr("built", n).toString());
                                break;
                            default:
                                assertEquals(n + tag, adders[i].applyAsInt(n));
                                break;
                        }
                    }
                    return null;
                }));
            }
            for (Future<?> f : done) {
                f.get(120, TimeUnit.SECONDS);
            }
        } finally {
            pool.shutdown();
            for (Interpreter interp : interps) {
                interp.close();
            }
        }
    }
}
