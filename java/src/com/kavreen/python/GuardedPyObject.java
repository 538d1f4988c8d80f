package com.kavreen.python;

import java.util.List;

/**
 * The class of every {@code PyObject}. The native methods that bear the name
 * of their Java operation cannot be wrapped in the class that declares them,
 * so this subclass wraps each of them between {@code acquire()} and
 * {@code release()}: none of them then runs on a closed object, and none
 * races with a close() on another thread.
 */
final class GuardedPyObject extends PyObject {
    GuardedPyObject(long handle, Interpreter owner) {
        super(handle, owner);
    }

    @Override
    public long id() {
        acquire();
        try {
            return super.id();
        } finally {
            release();
        }
    }

    @Override
    public boolean equals(Object other) {
        acquire();
        try {
            if (PlainJava.converts(other)) {
                try (PyObject o = PlainJava.fromPlain(other, owner)) {
                    return equals(o);
                }
            }
            if (!(other instanceof PyObject)) {
                return super.equals(other);
            }
            PyObject o = (PyObject) other;
            o.acquireIn(owner);
            try {
                return super.equals(o);
            } finally {
                o.release();
            }
        } finally {
            release();
        }
    }

    @Override
    public int hashCode() {
        acquire();
        try {
            return super.hashCode();
        } finally {
            release();
        }
    }

    @Override
    public String toString() {
        acquire();
        try {
            return super.toString();
        } finally {
            release();
        }
    }

    @Override
    public String repr() {
        acquire();
        try {
            return super.repr();
        } finally {
            release();
        }
    }

    @Override
    public <T> T toJava(Class<T> klass) {
        if (klass == null) {
            throw new NullPointerException("klass");
        }
        Object view = viewAs(klass);
        if (view != null) {
            return klass.cast(view);
        }
        acquire();
        try {
            return super.toJava(klass);
        } finally {
            release();
        }
    }

    @Override
    public boolean toBoolean() {
        acquire();
        try {
            return super.toBoolean();
        } finally {
            release();
        }
    }

    @Override
    public byte toByte() {
        acquire();
        try {
            return super.toByte();
        } finally {
            release();
        }
    }

    @Override
    public char toChar() {
        acquire();
        try {
            return super.toChar();
        } finally {
            release();
        }
    }

    @Override
    public short toShort() {
        acquire();
        try {
            return super.toShort();
        } finally {
            release();
        }
    }

    @Override
    public int toInt() {
        acquire();
        try {
            return super.toInt();
        } finally {
            release();
        }
    }

    @Override
    public long toLong() {
        acquire();
        try {
            return super.toLong();
        } finally {
            release();
        }
    }

    @Override
    public float toFloat() {
        acquire();
        try {
            return super.toFloat();
        } finally {
            release();
        }
    }

    @Override
    public double toDouble() {
        acquire();
        try {
            return super.toDouble();
        } finally {
            release();
        }
    }

    @Override
    public List<String> dir() {
        acquire();
        try {
            return super.dir();
        } finally {
            release();
        }
    }
}
