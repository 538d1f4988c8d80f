package com.kavreen.python;

import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.util.Arrays;

/**
 * Releases the handles of PyObjects that the garbage collector found without
 * their being closed. A daemon thread, the cleaner, gathers them and releases
 * each batch under one acquisition of the interpreter lock.
 *
 * <p>The Java heap does not feel the Python memory that a handle keeps alive,
 * and a program that drops results in a loop allocates little Java memory
 * per handle, so collections come too seldom to find the dropped PyObjects:
 * millions of Python objects would stay alive. Registration therefore asks
 * for a collection after as many new handles as were live when the cleaner
 * last caught up, and at least {@link #COLLECT_FLOOR}. A second daemon
 * thread, the collector, runs them: a full collection, or where explicit
 * collections are disabled ({@code -XX:+DisableExplicitGC}) short-lived
 * allocations until a young collection has run, which finds the PyObjects
 * dropped since the one before; those are asked for after as many handles
 * as the survivor space is estimated to hold. It never needs the interpreter lock, so a
 * collection comes even while the cleaner waits for that lock.
 *
 * <p>That alone does not bound the handles not yet released: the cleaner
 * may wait long for the interpreter lock while a thread that holds it
 * registers handle after handle. Once {@link #BOUND} more handles are
 * unreleased than were in use at the last count, registration waits for a
 * collection and releases what it found itself. It never waits for the
 * cleaner, which may be waiting for the lock that the registering thread
 * holds (native code registers while it holds it), and never collects on
 * its own thread, where a collection would stall every Python thread.
 */
final class Handles {
    private static final int FIRST_BATCH = 1024;
    // Bounds how long one batch holds the interpreter lock.
    private static final int MAX_BATCH = 65536;
    // How many entries the cleaner unlinks under one hold of the registry's
    // lock.
    private static final int UNLINK_CHUNK = 256;
    // Entries per slab.
    private static final int SLAB = 4096;
    static final int COLLECT_FLOOR = 1 << 19;
    // The fewest handles between two young collections; the most is
    // COLLECT_FLOOR, as between two full ones.
    private static final int YOUNG_COLLECT_MIN = 1 << 13;
    // Bytes of committed heap per handle that a young collection may find:
    // G1 keeps at least a twentieth of the committed heap young and an
    // eighth of that as survivor space, and an entry takes up to 64 bytes.
    private static final long HEAP_PER_YOUNG_HANDLE = 20L * 8 * 64;
    // How many handles may be unreleased beyond those in use.
    static final int BOUND = COLLECT_FLOOR + (COLLECT_FLOOR >> 1);
    private static final int CHUNK = 1 << 16;
    // How long a registration that waits goes on waiting for the queue once
    // the collection ran: the references it found are queued after it.
    private static final long SETTLE_MILLIS = 50;
    // How long it waits for a collection at most, should the collector fail.
    private static final long COLLECTION_WAIT_MILLIS = 10_000;

    private static final ReferenceQueue<PyObject> QUEUE = new ReferenceQueue<>();
    // Keeps the phantom references reachable until they are enqueued or
    // forgotten: slabs, arrays of SLAB entries, each with a stack of its free
    // slots. Registering allocates nothing but the entry (and a slab at most
    // once per SLAB registrations), and nothing is ever copied, where a hash
    // set's resizing copied every live entry. A collection marks the slabs'
    // arrays in parallel, stride by stride; a ring through the entries
    // themselves, which this replaced, was a chain that marking followed one
    // entry at a time, and made each full collection three times as long.
    // Every slab that holds an entry is in `slabs`; those with a free slot
    // besides `current`, which registration fills, in `open`. A slab that
    // empties is dropped, but for one kept as `spare`, so that a program
    // that drops its results does not allocate a slab per SLAB of them.
    // All guarded by LOCK.
    private static final Object LOCK = new Object();
    private static Slab[] slabs = new Slab[16];
    private static int slabCount;
    private static Slab[] open = new Slab[16];
    private static int openCount;
    private static Slab current;
    private static Slab spare;
    // The number of handles not yet released, those of entries that were
    // unlinked and are being released included; guarded by LOCK.
    private static int live;
    // At which number of live handles registration waits.
    private static volatile int limit = BOUND;

    // Until the first collection shows whether System.gc() works, as often
    // as young collections need: those that come before it would promote
    // what the survivor space cannot hold.
    private static volatile int collectAfter = youngCollectAfter();
    // Counted without synchronisation: a lost update only delays a request,
    // and a race makes at worst one more.
    private static int sinceCollect;
    // False once a request for a full collection was seen to do nothing;
    // young collections then find only what was dropped since the last one,
    // so registration asks for one after youngCollectAfter() handles.
    private static volatile boolean explicitCollections = true;
    // Collections asked for and run, in order; guarded by COLLECTIONS. One
    // collection serves every request made before it started.
    private static final Object COLLECTIONS = new Object();
    private static long requested;
    private static long done;
    // Set on a thread while it releases handles: what Python code run by a
    // release registers there must not wait for releases in turn.
    private static final ThreadLocal<Boolean> RELEASING = new ThreadLocal<>();
    // The cleaner and the collector, once started; guarded by Handles.class.
    private static Thread cleaner;
    private static Thread collector;
    // Where the collector's allocations go, so that none is optimised away.
    @SuppressWarnings("unused")
    private static volatile byte[] sink;

    private Handles() {}

    /**
     * Starts the cleaner and the collector, if they have not started yet.
     * Python.start calls it; until then dropped handles wait in the queue.
     */
    static synchronized void start() {
        if (cleaner == null) {
            collector = daemon(new Body(true), "pelsor-handle-collector");
            cleaner = daemon(new Body(false), "pelsor-handle-cleaner");
        }
    }

    private static synchronized boolean started() {
        return cleaner != null;
    }

    /**
     * The collector's or the cleaner's body: a class of its own rather than a
     * method reference, whose bootstrap would be the first of the process
     * and cost start-up several milliseconds.
     */
    private static final class Body implements Runnable {
        private final boolean collector;

        Body(boolean collector) {
            this.collector = collector;
        }

        @Override
        public void run() {
            if (collector) {
                collectOnRequest();
            } else {
                drain();
            }
        }
    }

    private static Thread daemon(Runnable body, String name) {
        Thread t = new Thread(body, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    static final class Entry extends PhantomReference<PyObject> {
        final long handle;
        // Where the entry is kept, null once unlinked; guarded by LOCK.
        private Slab slab;
        private int slot;

        Entry(PyObject owner, long handle) {
            super(owner, QUEUE);
            this.handle = handle;
        }

        /** The owner releases its handle itself, at once. */
        void forget() {
            synchronized (LOCK) {
                if (unlinkLocked(this)) {
                    live--;
                }
            }
            clear();
        }
    }

    // SLAB entries and the stack of the slots free among them: those in
    // free[0, freeCount) and every one from `fresh` on. Guarded by LOCK.
    private static final class Slab {
        final Entry[] entries = new Entry[SLAB];
        final int[] free = new int[SLAB];
        int freeCount;
        int fresh;
        // Where the slab is in `slabs` and in `open`, -1 where it is not.
        int at = -1;
        int openAt = -1;

        boolean full() {
            return freeCount == 0 && fresh == SLAB;
        }

        boolean empty() {
            return freeCount == fresh;
        }

        void put(Entry e) {
            int i = freeCount > 0 ? free[--freeCount] : fresh++;
            entries[i] = e;
            e.slab = this;
            e.slot = i;
        }

        void remove(Entry e) {
            entries[e.slot] = null;
            free[freeCount++] = e.slot;
            e.slab = null;
        }
    }

    // The number of live handles with the new one.
    private static int link(Entry e) {
        synchronized (LOCK) {
            if (current == null || current.full()) {
                current = nextSlab();
            }
            current.put(e);
            return ++live;
        }
    }

    // A slab with a free slot for `current`, which is full or none. The
    // caller holds LOCK.
    private static Slab nextSlab() {
        if (openCount > 0) {
            Slab s = open[openCount - 1];
            close(s);
            return s;
        }
        Slab s = spare != null ? spare : new Slab();
        spare = null;
        slabs = withRoom(slabs, slabCount);
        s.at = slabCount;
        slabs[slabCount++] = s;
        return s;
    }

    // `list`, or a copy twice its size when its `count` slabs fill it.
    private static Slab[] withRoom(Slab[] list, int count) {
        return count == list.length ? Arrays.copyOf(list, count * 2) : list;
    }

    // False if the entry was no longer linked. Its handle stays live until
    // it is counted out of `live`. The caller holds LOCK.
    private static boolean unlinkLocked(Entry e) {
        Slab s = e.slab;
        if (s == null) {
            return false;
        }
        s.remove(e);
        if (s == current) {
            return true;
        }
        if (s.empty()) {
            drop(s);
        } else if (s.openAt < 0) {
            open = withRoom(open, openCount);
            s.openAt = openCount;
            open[openCount++] = s;
        }
        return true;
    }

    // Takes the slab out of `open`, the last one moving to its place. The
    // caller holds LOCK.
    private static void close(Slab s) {
        Slab last = open[--openCount];
        open[s.openAt] = last;
        last.openAt = s.openAt;
        open[openCount] = null;
        s.openAt = -1;
    }

    // Forgets an empty slab other than `current`, or keeps it as the spare.
    // The caller holds LOCK.
    private static void drop(Slab s) {
        if (s.openAt >= 0) {
            close(s);
        }
        Slab last = slabs[--slabCount];
        slabs[s.at] = last;
        last.at = s.at;
        slabs[slabCount] = null;
        s.at = -1;
        if (spare == null) {
            spare = s;
        }
    }

    // Unlinks every entry of the interpreter of `slot`, which is closing,
    // and returns their handles, for the close to release.
    static long[] unlinkSlot(int slot) {
        synchronized (LOCK) {
            long[] found = new long[16];
            int n = 0;
            for (int i = slabCount - 1; i >= 0; i--) {
                Slab s = slabs[i];
                for (int j = 0; j < s.fresh; j++) {
                    Entry e = s.entries[j];
                    if (e != null && Interpreter.slotOf(e.handle) == slot && unlinkLocked(e)) {
                        if (n == found.length) {
                            found = Arrays.copyOf(found, n * 2);
                        }
                        found[n++] = e.handle;
                        e.clear();
                    }
                }
            }
            live -= n;
            return Arrays.copyOf(found, n);
        }
    }

    private static void released(int n) {
        synchronized (LOCK) {
            live -= n;
        }
    }

    private static int liveCount() {
        synchronized (LOCK) {
            return live;
        }
    }

    static Entry register(PyObject owner, long handle) {
        Entry e = new Entry(owner, handle);
        int n = link(e);
        if (++sinceCollect >= collectAfter) {
            sinceCollect = 0;
            requestCollection();
        }
        if (n >= limit) {
            relieve();
        }
        return e;
    }

    // Asks the collector for a collection and returns its number.
    private static long requestCollection() {
        synchronized (COLLECTIONS) {
            requested++;
            COLLECTIONS.notifyAll();
            return requested;
        }
    }

    private static void awaitCollection(long number) throws InterruptedException {
        long deadline = System.nanoTime() + COLLECTION_WAIT_MILLIS * 1_000_000L;
        synchronized (COLLECTIONS) {
            long left;
            while (done < number && (left = deadline - System.nanoTime()) > 0) {
                COLLECTIONS.wait(Math.max(1, left / 1_000_000L));
            }
        }
    }

    private static void collectOnRequest() {
        while (true) {
            try {
                long number;
                synchronized (COLLECTIONS) {
                    while (done >= requested) {
                        COLLECTIONS.wait();
                    }
                    number = requested;
                }
                collect();
                synchronized (COLLECTIONS) {
                    done = number;
                    COLLECTIONS.notifyAll();
                }
            } catch (InterruptedException ignored) {
                // Nothing interrupts the collector on purpose; it waits again.
            }
        }
    }

    // A collection that finds the PyObjects dropped since the last one.
    // Where System.gc() does nothing, short-lived garbage brings on a young
    // collection, which finds those that were dropped young. The young
    // generation may be most of the heap, so the garbage is bounded by the
    // whole heap: any less, and a collection that was asked for may end
    // without one, while a registration that waited for it takes every
    // handle not found as one in use.
    private static void collect() {
        WeakReference<Object> sentinel = new WeakReference<>(new Object());
        System.gc();
        explicitCollections = sentinel.get() == null;
        if (!explicitCollections) {
            collectAfter = youngCollectAfter();
        }
        long most = Runtime.getRuntime().maxMemory();
        for (long allocated = 0; sentinel.get() != null && allocated < most; allocated += CHUNK) {
            sink = new byte[CHUNK];
        }
        sink = null;
    }

    // A young collection copies the entries registered since the one before
    // to the survivor space, and promotes those that do not fit without
    // looking at their PyObjects, which it keeps with them: only a
    // collection of the old generation finds those, and they count as in use
    // meanwhile. So young collections come as often as an estimate of the
    // survivor space asks, which grows with the heap.
    private static int youngCollectAfter() {
        long n = Runtime.getRuntime().totalMemory() / HEAP_PER_YOUNG_HANDLE;
        return (int) Math.max(YOUNG_COLLECT_MIN, Math.min(COLLECT_FLOOR, n));
    }

    // Registration ran `limit` handles ahead: waits for a collection that
    // starts now and releases on this thread whatever it found, until the
    // queue stays empty. What is still live then is in use, and the next
    // wait comes BOUND handles later. An interrupt that came before is kept
    // for the caller; one that comes meanwhile ends the wait.
    private static void relieve() {
        if (RELEASING.get() != null || !started()) {
            return;
        }
        RELEASING.set(Boolean.TRUE);
        boolean interrupted = Thread.interrupted();
        try {
            awaitCollection(requestCollection());
            Batch b = new Batch();
            for (Reference<? extends PyObject> r = QUEUE.remove(SETTLE_MILLIS); r != null;
                    r = QUEUE.remove(SETTLE_MILLIS)) {
                b.releaseFrom(r);
            }
            limit = liveCount() + BOUND;
        } catch (InterruptedException e) {
            interrupted = true;
        } catch (RuntimeException e) {
            // The registration goes on, as the cleaner does after a failed batch.
            e.printStackTrace();
        } finally {
            RELEASING.remove();
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    // The handles of one batch; used by one thread. Those of the main
    // interpreter are released together; those of other interpreters (held
    // open meanwhile) in one release per interpreter after them.
    private static final class Batch {
        private long[] handles = new long[FIRST_BATCH];
        private long[] others = new long[16];
        private Interpreter[] owners = new Interpreter[16];
        private int otherCount;
        // Entries taken from the queue and not yet unlinked: the registry's
        // lock is taken once per UNLINK_CHUNK of them, not once each, so that
        // the cleaner does not contend with every registration.
        private final Entry[] taken = new Entry[UNLINK_CHUNK];
        private int takenCount;

        // Releases the handles of `r` and of the entries that the queue holds
        // after it, MAX_BATCH at most; returns their number.
        int releaseFrom(Reference<? extends PyObject> r) {
            int n = 0;
            do {
                taken[takenCount++] = (Entry) r;
                if (takenCount == UNLINK_CHUNK || n + takenCount == MAX_BATCH) {
                    n = unlinkTaken(n);
                }
                r = n + takenCount < MAX_BATCH ? QUEUE.poll() : null;
            } while (r != null);
            n = unlinkTaken(n);
            if (n > 0) {
                try {
                    PyObject.closeHandlesNative(handles, n);
                } finally {
                    released(n);
                }
            }
            return n + releaseOthers();
        }

        // An entry of another interpreter is taken only while that
        // interpreter is open, and holds it open until released; else it
        // stays linked, for the interpreter's close to release.
        private void takeOther(Entry e, int slot) {
            if (e.slab == null) {
                return;
            }
            Interpreter owner = Interpreter.openAt(slot);
            if (owner == null || !owner.tryEnter()) {
                return;
            }
            unlinkLocked(e);
            if (otherCount == others.length) {
                others = Arrays.copyOf(others, otherCount * 2);
                owners = Arrays.copyOf(owners, otherCount * 2);
            }
            others[otherCount] = e.handle;
            owners[otherCount++] = owner;
        }

        // Releases the handles of other interpreters, one release for each
        // interpreter; those a failed release leaves are given up, their
        // interpreters let go all the same.
        private int releaseOthers() {
            int total = otherCount;
            try {
                while (otherCount > 0) {
                    Interpreter owner = owners[0];
                    long[] run = new long[otherCount];
                    int k = 0;
                    int rest = 0;
                    for (int i = 0; i < otherCount; i++) {
                        if (owners[i] == owner) {
                            run[k++] = others[i];
                        } else {
                            others[rest] = others[i];
                            owners[rest++] = owners[i];
                        }
                    }
                    otherCount = rest;
                    try {
                        PyObject.closeHandlesNative(run, k);
                    } finally {
                        released(k);
                        for (int i = 0; i < k; i++) {
                            owner.exit();
                        }
                    }
                }
            } finally {
                released(otherCount);
                for (int i = 0; i < otherCount; i++) {
                    owners[i].exit();
                }
                Arrays.fill(owners, null);
                otherCount = 0;
            }
            return total;
        }

        // Unlinks the taken entries and appends the handles of those that
        // were still linked to the first n; returns the new number.
        private int unlinkTaken(int n) {
            if (n + takenCount > handles.length) {
                handles = Arrays.copyOf(handles, Math.max(handles.length * 2, n + takenCount));
            }
            synchronized (LOCK) {
                for (int i = 0; i < takenCount; i++) {
                    Entry e = taken[i];
                    int slot = Interpreter.slotOf(e.handle);
                    if (slot == 0) {
                        if (unlinkLocked(e)) {
                            handles[n++] = e.handle;
                        }
                    } else {
                        takeOther(e, slot);
                    }
                }
            }
            Arrays.fill(taken, 0, takenCount, null);
            takenCount = 0;
            return n;
        }
    }

    private static void drain() {
        RELEASING.set(Boolean.TRUE);
        Batch b = new Batch();
        while (true) {
            try {
                if (b.releaseFrom(QUEUE.remove()) < MAX_BATCH) {
                    collectAfter = explicitCollections ? Math.max(COLLECT_FLOOR, liveCount()) : youngCollectAfter();
                }
            } catch (InterruptedException ignored) {
                // Nothing interrupts the cleaner on purpose; it waits again.
            } catch (RuntimeException e) {
                // Never let one failed batch stop the cleaner.
                e.printStackTrace();
            }
        }
    }
}
