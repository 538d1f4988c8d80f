package com.kavreen.python.tests;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

/**
 * Runs in a child JVM of LifetimeTest, with Python's allocator set to
 * malloc so that the sanitizer build sees every object freed: Python code
 * reads a PyObject, from the Java array that holds it, while close() of that
 * PyObject destroys its Python object. Prints what each read found.
 */
public final class ClosingProbe {
    private static final long TIMEOUT_SECONDS = 60;
    private static final int ROUNDS = 5;

    private ClosingProbe() {}

    public static void main(String[] args) throws Exception {
        Python.start(TestPython.path());
        PyObject probe = Python.getInstance().getModule("rel_close");
        for (int r = 0; r < ROUNDS; r++) {
            System.out.println("in its own release: " + readInRelease(probe));
            System.out.println("on another thread: " + readOnAnotherThread(probe));
        }
        System.out.flush();
    }

    // A __del__ that the release runs reads the PyObject being closed.
    private static String readInRelease(PyObject probe) {
        Object[] holder = new Object[1];
        PyObject victim = probe.callAttr("reading_victim", (Object) holder);
        holder[0] = victim;
        victim.close();
        try (PyObject seen = probe.get("seen"); PyObject last = seen.callAttr("pop")) {
            return last.toString();
        }
    }

    // A Python thread reads it while the release, on this thread, lets that
    // thread run.
    private static String readOnAnotherThread(PyObject probe) throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            Object[] holder = new Object[1];
            PyObject victim = probe.callAttr("slow_victim");
            holder[0] = victim;
            CountDownLatch started = new CountDownLatch(1);
            Future<String> reader = pool.submit(() -> {
                try (PyObject found = probe.callAttr("read_until_closed", holder, started)) {
                    return found.toString();
                }
            });
            if (!started.await(TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
                return "the reader never started";
            }
            victim.close();
            return reader.get(TIMEOUT_SECONDS, TimeUnit.SECONDS);
        } finally {
            pool.shutdownNow();
        }
    }
}
