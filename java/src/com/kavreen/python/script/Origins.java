package com.kavreen.python.script;

import com.kavreen.python.PyObject;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.util.Collection;
import java.util.HashMap;
import java.util.Map;

/**
 * The Python objects that the engines' containers were copied from, so that
 * {@code invokeMethod} on a {@code List}, {@code Map} or {@code Set} that an
 * engine returned reaches the script's object. A copy is known by identity,
 * not by equality (it may change, and equal copies may come from different
 * objects), and only while the caller keeps it.
 */
final class Origins {
    private static final ReferenceQueue<Object> GONE = new ReferenceQueue<>();
    private static final Map<Key, PyObject> ORIGINS = new HashMap<>();

    private Origins() {}

    /** The Java value of {@code value}, copied as toPlainJava() copies it; closes {@code value}. */
    static Object plain(PyObject value) {
        if (value == null) {
            return null;
        }
        Object copy;
        try {
            copy = value.toPlainJava();
        } catch (RuntimeException e) {
            value.close();
            throw e;
        }
        if (copy instanceof Collection || copy instanceof Map) {
            remember(copy, value);
        } else {
            value.close();
        }
        return copy;
    }

    private static synchronized void remember(Object copy, PyObject origin) {
        for (Object gone; (gone = GONE.poll()) != null; ) {
            // The origin's reference goes when the garbage collector finds
            // its PyObject: another thread may still be calling it.
            ORIGINS.remove(gone);
        }
        ORIGINS.put(new Key(copy, GONE), origin);
    }

    /** The Python object that {@code copy} was made from, or null. */
    static synchronized PyObject of(Object copy) {
        return ORIGINS.get(new Key(copy, null));
    }

    private static final class Key extends WeakReference<Object> {
        private final int hash;

        Key(Object referent, ReferenceQueue<Object> queue) {
            super(referent, queue);
            hash = System.identityHashCode(referent);
        }

        @Override
        public int hashCode() {
            return hash;
        }

        @Override
        public boolean equals(Object o) {
            if (this == o) {
                return true;
            }
            Object referent = get();
            return o instanceof Key && referent != null && referent == ((Key) o).get();
        }
    }
}
