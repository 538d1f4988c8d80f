package com.kavreen.python;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Objects;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.locks.Condition;
import java.util.concurrent.locks.ReentrantLock;
import java.util.function.Consumer;
import java.util.function.Function;

/**
 * A fixed number of interpreters, each prepared once, lent to the calling
 * thread for the length of one task. With interpreters of their own lock
 * (CPython 3.12 and later), tasks on different interpreters run in parallel.
 *
 * <pre>{@code
 * try (InterpreterPool pool = InterpreterPool.create(8, interp -> interp.exec("import json"))) {
 *     String text = pool.call(interp -> interp.eval("json.dumps([1, 2])").toString());
 * }
 * }</pre>
 *
 * <p>A task gets an interpreter no other task holds; when all are lent, the
 * caller waits. A task's {@link PyObject}s belong to its interpreter: what
 * a task returns should be plain Java values ({@code String}, boxes, arrays,
 * {@link PyObject#toPlainJava()}), since the next task may run on another
 * interpreter. An exception of the task reaches the caller, and the
 * interpreter goes back to the pool as it is.
 *
 * <p>{@link #close()} refuses new tasks, wakes the callers waiting with an
 * {@link IllegalStateException} ("pool closed"), waits for the running
 * tasks to end and then closes the interpreters.
 */
public final class InterpreterPool implements AutoCloseable {
    // Each interpreter's flag (0 idle, 1 lent) sits on a cache line of its
    // own, so that threads taking and giving back different interpreters do
    // not contend for one line: the flags are a stride apart.
    private static final int STRIDE = 16;

    private final Interpreter[] interpreters;
    private final AtomicIntegerArray lent;
    // Per thread: where it looks first (the interpreter it had last, whose
    // flag's cache line is then most likely its own already), and how many
    // of this pool's interpreters its running tasks hold.
    private final ThreadLocal<int[]> mine = ThreadLocal.withInitial(() -> new int[] {-1, 0});
    private final ReentrantLock lock = new ReentrantLock();
    private final Condition returned = lock.newCondition();
    // Callers (and a closing thread) waiting for an interpreter: a task's
    // end looks at it after giving its interpreter back, a waiter counts
    // itself in before its last look, so no end passes a waiter unseen.
    private final AtomicInteger waiting = new AtomicInteger();
    private volatile boolean closed;
    private boolean interpretersClosed;

    private InterpreterPool(Interpreter[] interpreters) {
        this.interpreters = interpreters;
        this.lent = new AtomicIntegerArray(interpreters.length * STRIDE);
    }

    /**
     * Makes a pool of {@code size} new interpreters ({@link
     * Python#newInterpreter()}) and runs {@code initializer} on each of them
     * before this returns, on the calling thread. Python must be started.
     *
     * @param size the number of interpreters, at least 1
     * @param initializer what prepares each interpreter (imports, set-up
     *     code); null for nothing
     * @return the pool
     * @throws IllegalArgumentException if {@code size} is less than 1
     * @throws IllegalStateException if the initializer failed on an
     *     interpreter (its exception as the cause, the interpreter named);
     *     every interpreter made is closed again
     */
    public static InterpreterPool create(int size, Consumer<? super Interpreter> initializer) {
        return create(size, new Interpreter.Options(), initializer);
    }

    /**
     * Makes a pool as {@link #create(int, Consumer)} does, of interpreters
     * made with {@code options} ({@link Python#newInterpreter(Interpreter.Options)}):
     * a pool sharing the main lock, for extension modules that support no
     * isolated interpreter, is {@code new Interpreter.Options().sharedLock(true)}.
     *
     * @param size the number of interpreters, at least 1
     * @param options how each interpreter is made
     * @param initializer what prepares each interpreter; null for nothing
     * @return the pool
     * @throws IllegalArgumentException if {@code size} is less than 1
     * @throws IllegalStateException if the initializer failed on an
     *     interpreter (its exception as the cause, the interpreter named);
     *     every interpreter made is closed again
     */
    public static InterpreterPool create(int size, Interpreter.Options options,
            Consumer<? super Interpreter> initializer) {
        Objects.requireNonNull(options, "options");
        if (size < 1) {
            throw new IllegalArgumentException("pool size must be at least 1, not " + size);
        }
        List<Interpreter> made = new ArrayList<>(size);
        try {
            for (int i = 0; i < size; i++) {
                Interpreter interp = Python.newInterpreter(options);
                made.add(interp);
                if (initializer != null) {
                    prepare(interp, initializer);
                }
            }
        } catch (RuntimeException | Error e) {
            closeAll(made, e);
            throw e;
        }
        return new InterpreterPool(made.toArray(new Interpreter[0]));
    }

    private static void prepare(Interpreter interp, Consumer<? super Interpreter> initializer) {
        try {
            initializer.accept(interp);
        } catch (RuntimeException e) {
            throw new IllegalStateException("pool initializer failed in " + interp.getName() + ": " + e, e);
        }
    }

    private static void closeAll(List<Interpreter> made, Throwable failure) {
        for (Interpreter interp : made) {
            try {
                interp.close();
            } catch (RuntimeException | Error e) {
                failure.addSuppressed(e);
            }
        }
    }

    /**
     * Runs {@code task} with an interpreter of the pool lent to this thread,
     * waiting as long as all are lent.
     *
     * @param <T> the result's type
     * @param task what to run
     * @return what the task returned
     * @throws InterruptedException if this thread is interrupted while it waits
     * @throws IllegalStateException if the pool is closed, or closes while
     *     this thread waits ("pool closed")
     */
    public <T> T call(Function<? super Interpreter, ? extends T> task) throws InterruptedException {
        Objects.requireNonNull(task, "task");
        int slot = take(-1L);
        return runOn(slot, task);
    }

    /**
     * Runs {@code task} as {@link #call(Function)} does, waiting at most the
     * given time for an interpreter.
     *
     * @param <T> the result's type
     * @param task what to run
     * @param timeout the longest wait for an interpreter
     * @param unit the unit of {@code timeout}
     * @return what the task returned
     * @throws InterruptedException if this thread is interrupted while it waits
     * @throws TimeoutException if no interpreter was free within the time
     * @throws IllegalStateException if the pool is closed, or closes while
     *     this thread waits ("pool closed")
     */
    public <T> T call(Function<? super Interpreter, ? extends T> task, long timeout, TimeUnit unit)
            throws InterruptedException, TimeoutException {
        Objects.requireNonNull(task, "task");
        long nanos = Math.max(0L, unit.toNanos(timeout));
        int slot = take(nanos);
        if (slot < 0) {
            throw new TimeoutException("no interpreter of the pool was free within " + timeout + " "
                    + unit.name().toLowerCase(Locale.ROOT));
        }
        return runOn(slot, task);
    }

    /**
     * Runs {@code task} as {@link #call(Function)} does, for its effects.
     *
     * @param task what to run
     * @throws InterruptedException if this thread is interrupted while it waits
     * @throws IllegalStateException if the pool is closed, or closes while
     *     this thread waits ("pool closed")
     */
    public void run(Consumer<? super Interpreter> task) throws InterruptedException {
        Objects.requireNonNull(task, "task");
        call(interp -> {
            task.accept(interp);
            return null;
        });
    }

    /**
     * The number of interpreters.
     *
     * @return the size given to {@link #create}
     */
    public int size() {
        return interpreters.length;
    }

    /**
     * Whether {@link #close()} was called.
     *
     * @return true once closing began
     */
    public boolean isClosed() {
        return closed;
    }

    private <T> T runOn(int slot, Function<? super Interpreter, ? extends T> task) {
        int[] held = mine.get();
        held[1]++;
        try {
            return task.apply(interpreters[slot]);
        } finally {
            held[1]--;
            giveBack(slot);
        }
    }

    /**
     * Takes an idle interpreter, waiting at most {@code nanos} (for ever when
     * negative); -1 when the time ran out.
     */
    private int take(long nanos) throws InterruptedException {
        if (Thread.interrupted()) {
            throw new InterruptedException();
        }
        checkOpen();
        int slot = tryTake();
        if (slot < 0) {
            slot = await(nanos);
            if (slot < 0) {
                return -1;
            }
        }
        // A close that began while this thread took the interpreter has not
        // seen it as running: it waits for it, so it goes back untouched.
        if (closed) {
            giveBack(slot);
            throw poolClosed();
        }
        return slot;
    }

    private int tryTake() {
        int[] own = mine.get();
        int first = own[0];
        if (first >= 0 && lent.compareAndSet(first * STRIDE, 0, 1)) {
            return first;
        }
        int n = interpreters.length;
        int start = first >= 0 ? first : (int) (Thread.currentThread().getId() % n);
        for (int k = 0; k < n; k++) {
            int i = (start + k) % n;
            if (lent.get(i * STRIDE) == 0 && lent.compareAndSet(i * STRIDE, 0, 1)) {
                own[0] = i;
                return i;
            }
        }
        return -1;
    }

    private int await(long nanos) throws InterruptedException {
        lock.lockInterruptibly();
        waiting.incrementAndGet();
        try {
            long left = nanos;
            while (true) {
                checkOpen();
                int slot = tryTake();
                if (slot >= 0) {
                    return slot;
                }
                if (nanos < 0) {
                    returned.await();
                } else if (left <= 0) {
                    return -1;
                } else {
                    left = returned.awaitNanos(left);
                }
            }
        } catch (InterruptedException | RuntimeException e) {
            // A signal this waiter took may have been meant for an
            // interpreter now idle: another waiter gets it.
            returned.signal();
            throw e;
        } finally {
            waiting.decrementAndGet();
            lock.unlock();
        }
    }

    private void giveBack(int slot) {
        lent.set(slot * STRIDE, 0);
        if (waiting.get() > 0) {
            lock.lock();
            try {
                returned.signalAll();
            } finally {
                lock.unlock();
            }
        }
    }

    private void checkOpen() {
        if (closed) {
            throw poolClosed();
        }
    }

    private static IllegalStateException poolClosed() {
        return new IllegalStateException("pool closed");
    }

    /**
     * Refuses new tasks, wakes the callers waiting for an interpreter (they
     * get an {@link IllegalStateException}), waits for the running tasks to
     * end, then closes the interpreters. Calling it again does nothing more
     * than wait for the first call to finish. An interrupt during the wait
     * does not stop it; the thread's interrupt status is kept.
     *
     * @throws IllegalStateException if called from a task of this pool,
     *     which the close would wait for
     */
    @Override
    public void close() {
        if (mine.get()[1] > 0) {
            throw new IllegalStateException("a task of this pool cannot close it: the close would wait for the task");
        }
        boolean interrupted = false;
        boolean[] claimed = new boolean[interpreters.length];
        lock.lock();
        waiting.incrementAndGet();
        try {
            // The first close claims the interpreters; a later one waits for it.
            boolean first = !closed;
            closed = true;
            returned.signalAll();
            while (!(first ? claimIdle(claimed) : interpretersClosed)) {
                try {
                    returned.await();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (first) {
                interpretersClosed = true;
                // A later close waiting for this one returns once the lock is free.
                returned.signalAll();
                closeInterpreters();
            }
        } finally {
            waiting.decrementAndGet();
            lock.unlock();
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** Claims every interpreter given back since the last look; true once this close holds them all. */
    private boolean claimIdle(boolean[] claimed) {
        boolean all = true;
        for (int i = 0; i < interpreters.length; i++) {
            if (!claimed[i]) {
                claimed[i] = lent.compareAndSet(i * STRIDE, 0, 1);
                all &= claimed[i];
            }
        }
        return all;
    }

    private void closeInterpreters() {
        RuntimeException failure = null;
        for (Interpreter interp : interpreters) {
            try {
                interp.close();
            } catch (RuntimeException e) {
                if (failure == null) {
                    failure = e;
                } else {
                    failure.addSuppressed(e);
                }
            }
        }
        if (failure != null) {
            throw failure;
        }
    }

    @Override
    public String toString() {
        return "InterpreterPool[" + interpreters.length + (closed ? ", closed]" : "]");
    }
}
