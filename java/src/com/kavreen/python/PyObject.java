package com.kavreen.python;

import java.util.concurrent.atomic.AtomicInteger;

/**
 * A Java handle on one Python object.
 *
 * <p>Closing a {@code PyObject} releases its Python reference at once; one
 * that is dropped without closing is released after the garbage collector
 * finds it. Using a closed {@code PyObject} raises
 * {@link IllegalStateException}. Every method may be called from any thread.
 */
public class PyObject implements AutoCloseable {
    // Read by native code, which owns the reference it stands for. It is set
    // to 0 once the reference has been released.
    private volatile long handle;

    // Twice the number of native calls in flight, plus 1 once close() ran.
    // The reference is released when the last user leaves a closed object,
    // so close() on one thread never frees memory another thread still uses.
    private final AtomicInteger uses = new AtomicInteger();
    private final Handles.Entry cleanup;

    PyObject(long handle) {
        this.handle = handle;
        this.cleanup = Handles.register(this, handle);
    }

    /** Wraps a handle from native code; 0 stands for Python None. */
    static PyObject wrap(long handle) {
        return handle == 0 ? null : new PyObject(handle);
    }

    /**
     * Converts a Java object to Python: null becomes None, strings, boxed
     * primitives and arrays their Python counterparts, a {@code PyObject}
     * its own Python object, anything else a proxy of the Java object.
     *
     * @param o the object to convert
     * @return the Python object, or null for None
     */
    public static PyObject fromJava(Object o) {
        return wrap(fromJavaNative(o));
    }

    /**
     * Releases the Python reference. Closing twice does nothing.
     */
    @Override
    public void close() {
        while (true) {
            int u = uses.get();
            if ((u & 1) != 0) {
                return;
            }
            if (uses.compareAndSet(u, u | 1)) {
                if (u == 0) {
                    dispose();
                }
                return;
            }
        }
    }

    /**
     * Tells whether {@link #close()} has run.
     *
     * @return true once closed
     */
    public boolean isClosed() {
        return (uses.get() & 1) != 0;
    }

    // Marks one native call in flight; every native instance method runs
    // between acquire() and release().
    final void acquire() {
        while (true) {
            int u = uses.get();
            if ((u & 1) != 0) {
                throw new IllegalStateException("PyObject is closed");
            }
            if (uses.compareAndSet(u, u + 2)) {
                return;
            }
        }
    }

    final void release() {
        if (uses.addAndGet(-2) == 1) {
            dispose();
        }
    }

    private void dispose() {
        cleanup.forget();
        closeNative();
        handle = 0;
    }

    private native void closeNative();

    private static native long fromJavaNative(Object o);

    static native void closeHandlesNative(long[] handles, int count);
}
