package com.kavreen.python;

import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Releases the handles of PyObjects that the garbage collector found without
 * their being closed. A daemon thread, which holds no other lock, gathers
 * them and releases each batch under one acquisition of the interpreter lock.
 */
final class Handles {
    private static final int BATCH = 1024;
    private static final ReferenceQueue<PyObject> QUEUE = new ReferenceQueue<>();
    // Keeps the phantom references reachable until they are enqueued or
    // forgotten.
    private static final Set<Entry> LIVE = ConcurrentHashMap.newKeySet();

    static {
        Thread t = new Thread(Handles::drain, "pelsor-handle-cleaner");
        t.setDaemon(true);
        t.start();
    }

    private Handles() {}

    static final class Entry extends PhantomReference<PyObject> {
        final long handle;

        Entry(PyObject owner, long handle) {
            super(owner, QUEUE);
            this.handle = handle;
        }

        /** The owner released its handle itself. */
        void forget() {
            LIVE.remove(this);
            clear();
        }
    }

    static Entry register(PyObject owner, long handle) {
        Entry e = new Entry(owner, handle);
        LIVE.add(e);
        return e;
    }

    private static void drain() {
        long[] batch = new long[BATCH];
        while (true) {
            int n = 0;
            try {
                Reference<? extends PyObject> r = QUEUE.remove();
                do {
                    Entry e = (Entry) r;
                    if (LIVE.remove(e)) {
                        batch[n++] = e.handle;
                    }
                    r = n < BATCH ? QUEUE.poll() : null;
                } while (r != null);
                if (n > 0) {
                    PyObject.closeHandlesNative(batch, n);
                }
            } catch (InterruptedException ignored) {
                // A daemon thread: keep draining until the VM ends.
            } catch (RuntimeException e) {
                // Never let one failed batch stop the cleaner.
                e.printStackTrace();
            }
        }
    }
}
