package com.kavreen.python;

import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.util.Arrays;

/**
 * Releases the handles of PyObjects that the garbage collector found without
 * their being closed. A daemon thread, which holds no other lock, gathers
 * them and releases each batch under one acquisition of the interpreter lock.
 *
 * <p>The Java heap does not feel the Python memory that a handle keeps alive,
 * and young collections find few dropped PyObjects: their phantom references
 * stay reachable from the live set, survive, and are promoted before their
 * owners are found dead, so only a full collection finds most of them. A
 * program that drops results in a loop would keep millions of Python objects
 * alive. Registration therefore requests a collection
 * ({@link System#gc()}) after as many new handles as were live when the
 * cleaner last caught up, and at least {@link #COLLECT_FLOOR}: what is
 * dropped but unreleased stays below that, plus what is really in use.
 */
final class Handles {
    private static final int FIRST_BATCH = 1024;
    // Bounds how long one batch holds the interpreter lock.
    private static final int MAX_BATCH = 65536;
    static final int COLLECT_FLOOR = 1 << 19;

    private static final ReferenceQueue<PyObject> QUEUE = new ReferenceQueue<>();
    // Keeps the phantom references reachable until they are enqueued or
    // forgotten: a ring through the entries themselves, so that registering
    // allocates nothing but the entry and dirties only the cards of its two
    // neighbours, where a hash set's resizing copied every live entry.
    private static final Object LOCK = new Object();
    private static final Entry LIVE = new Entry();
    // The number of handles not yet released; guarded by LOCK.
    private static int live;

    private static volatile int collectAfter = COLLECT_FLOOR;
    // Counted without synchronisation: a lost update only delays a request,
    // and a race makes at worst one more.
    private static int sinceCollect;

    static {
        Thread t = new Thread(Handles::drain, "pelsor-handle-cleaner");
        t.setDaemon(true);
        t.start();
    }

    private Handles() {}

    /** Starts the cleaner thread, if it has not started yet. */
    static void start() {}

    static final class Entry extends PhantomReference<PyObject> {
        final long handle;
        // Neighbours in the ring of LIVE, both null once unlinked; guarded
        // by LOCK.
        private Entry prev;
        private Entry next;

        // The ring's head, which stands for no handle.
        private Entry() {
            super(null, null);
            this.handle = 0;
            prev = this;
            next = this;
        }

        Entry(PyObject owner, long handle) {
            super(owner, QUEUE);
            this.handle = handle;
        }

        /** The owner released its handle itself. */
        void forget() {
            unlink(this);
            clear();
        }
    }

    private static void link(Entry e) {
        synchronized (LOCK) {
            Entry first = LIVE.next;
            e.prev = LIVE;
            e.next = first;
            first.prev = e;
            LIVE.next = e;
            live++;
        }
    }

    // False if the entry was no longer linked.
    private static boolean unlink(Entry e) {
        synchronized (LOCK) {
            Entry p = e.prev;
            if (p == null) {
                return false;
            }
            Entry n = e.next;
            p.next = n;
            n.prev = p;
            e.prev = null;
            e.next = null;
            live--;
            return true;
        }
    }

    private static int liveCount() {
        synchronized (LOCK) {
            return live;
        }
    }

    static Entry register(PyObject owner, long handle) {
        Entry e = new Entry(owner, handle);
        link(e);
        if (++sinceCollect >= collectAfter) {
            sinceCollect = 0;
            System.gc();
        }
        return e;
    }

    private static void drain() {
        long[] batch = new long[FIRST_BATCH];
        while (true) {
            int n = 0;
            try {
                Reference<? extends PyObject> r = QUEUE.remove();
                do {
                    Entry e = (Entry) r;
                    if (unlink(e)) {
                        if (n == batch.length) {
                            batch = Arrays.copyOf(batch, n * 2);
                        }
                        batch[n++] = e.handle;
                    }
                    r = n < MAX_BATCH ? QUEUE.poll() : null;
                } while (r != null);
                if (n > 0) {
                    PyObject.closeHandlesNative(batch, n);
                }
                if (n < MAX_BATCH) {
                    collectAfter = Math.max(COLLECT_FLOOR, liveCount());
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
