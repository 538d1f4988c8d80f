package com.kavreen.python;

import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.util.Arrays;

/**
 * Releases the handles of PyObjects that the garbage collector found without
 * their being closed. A daemon thread, which holds no other lock, gathers
 * them and releases each batch under one acquisition of the interpreter lock.
 *
 * <p>The Java heap does not feel the Python memory that a handle keeps alive,
 * and a program that drops results in a loop allocates little Java memory
 * per handle, so collections come too seldom to find the dropped PyObjects:
 * millions of Python objects would stay alive. Registration therefore asks
 * the cleaner for a collection after as many new handles as were live when
 * the cleaner last caught up, and at least {@link #COLLECT_FLOOR}: what is
 * dropped but unreleased stays below that, plus what is really in use.
 *
 * <p>Registration never collects itself, since native code registers while
 * it holds the interpreter lock and a collection there would stall every
 * Python thread. The cleaner requests a full collection; where explicit
 * collections are disabled ({@code -XX:+DisableExplicitGC}) it allocates
 * short-lived memory until a young collection has run, which finds the
 * PyObjects dropped since the one before.
 */
final class Handles {
    private static final int FIRST_BATCH = 1024;
    // Bounds how long one batch holds the interpreter lock.
    private static final int MAX_BATCH = 65536;
    static final int COLLECT_FLOOR = 1 << 19;
    static final int YOUNG_COLLECT_AFTER = 1 << 17;
    // What the cleaner allocates at most to bring on one young collection.
    private static final long ALLOCATION_LIMIT = 1L << 30;
    private static final int CHUNK = 1 << 16;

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
    private static volatile boolean collectRequested;
    // False once a request for a full collection was seen to do nothing;
    // young collections then find only what was dropped since the last one,
    // so registration asks for one after every YOUNG_COLLECT_AFTER handles.
    private static volatile boolean explicitCollections = true;
    // The cleaner, once started; guarded by Handles.class.
    private static Thread cleaner;
    // Where the cleaner's allocations go, so that none is optimised away.
    @SuppressWarnings("unused")
    private static volatile byte[] sink;

    private Handles() {}

    /**
     * Starts the cleaner thread, if it has not started yet. Python.start
     * calls it; until then dropped handles wait in the queue.
     */
    static synchronized void start() {
        if (cleaner == null) {
            cleaner = new Thread(Handles::drain, "pelsor-handle-cleaner");
            cleaner.setDaemon(true);
            cleaner.start();
        }
    }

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
            requestCollection();
        }
        return e;
    }

    // Wakes the cleaner, which waits on the queue, to collect.
    private static void requestCollection() {
        Thread t;
        synchronized (Handles.class) {
            t = cleaner;
        }
        if (t != null) {
            collectRequested = true;
            t.interrupt();
        }
    }

    // A collection that finds the PyObjects dropped since the last one.
    // Where System.gc() does nothing, short-lived garbage brings on a young
    // collection, which finds those that were dropped young.
    private static void collect() {
        WeakReference<Object> sentinel = new WeakReference<>(new Object());
        System.gc();
        explicitCollections = sentinel.get() == null;
        for (long allocated = 0; sentinel.get() != null && allocated < ALLOCATION_LIMIT; allocated += CHUNK) {
            sink = new byte[CHUNK];
        }
        sink = null;
    }

    private static void drain() {
        long[] batch = new long[FIRST_BATCH];
        while (true) {
            int n = 0;
            try {
                if (collectRequested) {
                    collectRequested = false;
                    // Clears an interrupt that arrived while no wait ran.
                    Thread.interrupted();
                    collect();
                }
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
                    collectAfter = explicitCollections ? Math.max(COLLECT_FLOOR, liveCount()) : YOUNG_COLLECT_AFTER;
                }
            } catch (InterruptedException ignored) {
                // A request to collect, seen at the top of the loop.
            } catch (RuntimeException e) {
                // Never let one failed batch stop the cleaner.
                e.printStackTrace();
            }
        }
    }
}
