package com.kavreen.python;

import java.util.AbstractCollection;
import java.util.AbstractSet;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Set;
import java.util.concurrent.atomic.AtomicIntegerFieldUpdater;

/**
 * A Java handle on one Python object.
 *
 * <p>The object's attributes are the entries of this {@link Map}: {@link #get}
 * is {@code getattr}, {@link #put} is {@code setattr}, {@link #remove} is
 * {@code delattr} and the key set is what Python's {@code dir()} lists. The
 * items of a Python {@code dict} or list are never entries; reach them through
 * the live views {@link #asMap()}, {@link #asList()}, {@link #asSet()} and
 * {@link #asIterable()} (or {@link #toJava} with {@code Map.class},
 * {@code List.class}, {@code Set.class}, {@code Collection.class} or
 * {@code Iterable.class}).
 *
 * <p>{@link #equals}, {@link #hashCode} and {@link #toString} are answered by
 * Python ({@code ==}, {@code hash()} and {@code str()}), not by the rules of
 * {@link Map}. Python {@code None} is Java {@code null} wherever a method
 * returns a {@code PyObject}.
 *
 * <p>Closing a {@code PyObject} releases its Python reference at once; one
 * that is dropped without closing is released after the garbage collector
 * finds it. Using a closed {@code PyObject} raises
 * {@link IllegalStateException}. Every method may be called from any thread,
 * and a Python error raised by any of them reaches Java as a
 * {@link PyException} (or as the Java exception that it wraps). A Java
 * exception that Java code called from Python threw, and that Python let
 * through, comes back as itself from whichever method ran the Python code
 * (the calls, the typed calls, attribute access): a checked one too, which
 * no method declares; {@link PyException#declaring} lets a {@code catch} of
 * it compile.
 *
 * <p>{@code equals} with a Java value holds one way only, as it must:
 * {@code pyOne.equals(1)} is Python's {@code 1 == 1}, but
 * {@code Integer.valueOf(1).equals(pyOne)} is Java's, and false. Compare
 * converted values ({@link #toJava}, {@link #toPlainJava}) or the typed
 * views ({@link #asList(Class)}, {@link #asMap(Class, Class)},
 * {@link #asSet(Class)}) with Java values.
 */
public abstract class PyObject implements AutoCloseable, Map<String, PyObject> {
    private static final AtomicIntegerFieldUpdater<PyObject> USES =
            AtomicIntegerFieldUpdater.newUpdater(PyObject.class, "uses");

    // Read by native code, which owns the reference it stands for.
    // closeNative sets it to 0 before it releases that reference, so that
    // Python code run by the release finds this PyObject closed.
    private volatile long handle;

    // Twice the number of native calls in flight, plus 1 once close() ran.
    // The reference is released when the last user leaves a closed object,
    // so close() on one thread never frees memory another thread still uses.
    private volatile int uses;
    private final Handles.Entry cleanup;
    // The interpreter the object belongs to; null for the main interpreter.
    // Its slot is the top 16 bits of the handle.
    final Interpreter owner;

    PyObject(long handle, Interpreter owner) {
        this.handle = handle;
        this.owner = owner;
        this.cleanup = Handles.register(this, handle);
    }

    /**
     * Wraps a handle from native code; 0 stands for Python None. Every
     * PyObject is made here, native code's included (the java package calls
     * it through JNI): the class is abstract so that none escapes the guard
     * of GuardedPyObject.
     */
    static PyObject wrap(long handle) {
        if (handle == 0) {
            return null;
        }
        int slot = Interpreter.slotOf(handle);
        return new GuardedPyObject(handle, slot == 0 ? null : Interpreter.ofSlot(slot));
    }

    /**
     * Converts a Java object to Python: null becomes None, strings and boxed
     * primitives their Python counterparts, a {@link java.math.BigInteger} an
     * {@code int}, a {@code byte[]} {@code bytes} (a copy), a
     * {@link java.math.BigDecimal} a {@code decimal.Decimal} (its scale
     * kept), a {@link java.time.Duration} a {@code datetime.timedelta} (a
     * {@code ValueError} where it is finer than a microsecond), a
     * {@link java.util.UUID} a {@code uuid.UUID}, a {@code java.time}
     * date or time its {@code datetime}, {@code date} or {@code time} (a
     * {@code ValueError} where it has nanoseconds or a year Python cannot
     * hold), a {@link java.nio.file.Path} a {@code pathlib.Path}, other arrays
     * Python views of the Java array, a {@code PyObject} its own Python
     * object, anything else a proxy of the Java object. Call arguments,
     * {@link Kwarg} values and attribute values are converted the same way.
     * {@link #fromPlainJava} copies Java collections instead.
     *
     * @param o the object to convert
     * @return the Python object, or null for None
     * @throws IllegalStateException if Python has not started, or {@code o} is
     *     a closed {@code PyObject}
     */
    public static PyObject fromJava(Object o) {
        Python.requireStarted();
        return fromJava(o, null);
    }

    // fromJava into the interpreter `into` (null: the main one), which the
    // caller holds open.
    static PyObject fromJava(Object o, Interpreter into) {
        if (PlainJava.converts(o)) {
            return PlainJava.fromPlain(o, into);
        }
        pin(o, into);
        try {
            return wrap(fromJavaNative(Interpreter.slotOf(into), o));
        } finally {
            unpin(o);
        }
    }

    /**
     * Releases the Python reference. Closing twice does nothing; a call that
     * another thread is making on this object finishes first.
     */
    @Override
    public void close() {
        while (true) {
            int u = uses;
            if ((u & 1) != 0) {
                return;
            }
            if (USES.compareAndSet(this, u, u | 1)) {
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
        return (uses & 1) != 0;
    }

    // Marks one native call in flight; every native instance method runs
    // between acquire() and release().
    // A call in flight also holds the object's interpreter open.
    final void acquire() {
        Python.requireRunning();
        Interpreter o = owner;
        if (o != null) {
            o.enter();
        }
        while (true) {
            int u = uses;
            if ((u & 1) != 0) {
                if (o != null) {
                    o.exit();
                }
                throw new IllegalStateException("PyObject is closed");
            }
            if (USES.compareAndSet(this, u, u + 2)) {
                return;
            }
        }
    }

    final void release() {
        if (USES.addAndGet(this, -2) == 1) {
            dispose();
        }
        Interpreter o = owner;
        if (o != null) {
            o.exit();
        }
    }

    // acquire() of an object that the interpreter `into` (null: the main
    // one) is about to use, which must be its own.
    final void acquireIn(Interpreter into) {
        if (owner != into) {
            throw new IllegalStateException("PyObject of " + Interpreter.nameOf(owner) + " used in "
                    + Interpreter.nameOf(into));
        }
        acquire();
    }

    // The handle of an object whose interpreter has closed went with it.
    private void dispose() {
        Interpreter o = owner;
        if (o != null && !o.tryEnter()) {
            return;
        }
        try {
            cleanup.forget();
            closeNative();
        } finally {
            if (o != null) {
                o.exit();
            }
        }
    }

    // Native code reads the handles of PyObjects among the arguments, so they
    // must stay open until it returns; each must be of the interpreter
    // `into` that reads them (null: the main one).
    static void pin(Object arg, Interpreter into) {
        if (arg instanceof PyObject) {
            ((PyObject) arg).acquireIn(into);
        } else if (arg instanceof Kwarg && ((Kwarg) arg).value instanceof PyObject) {
            ((PyObject) ((Kwarg) arg).value).acquireIn(into);
        }
    }

    static void unpin(Object arg) {
        if (arg instanceof PyObject) {
            ((PyObject) arg).release();
        } else if (arg instanceof Kwarg && ((Kwarg) arg).value instanceof PyObject) {
            ((PyObject) ((Kwarg) arg).value).release();
        }
    }

    private static void pinAll(Object[] args, Interpreter into) {
        if (args == null) {
            return;
        }
        for (int i = 0; i < args.length; i++) {
            try {
                pin(args[i], into);
            } catch (RuntimeException e) {
                while (--i >= 0) {
                    unpin(args[i]);
                }
                throw e;
            }
        }
    }

    private static void unpinAll(Object[] args) {
        if (args != null) {
            for (Object arg : args) {
                unpin(arg);
            }
        }
    }

    private static String name(Object key) {
        if (key == null) {
            throw new NullPointerException("attribute name");
        }
        if (!(key instanceof String)) {
            throw new ClassCastException("attribute names are strings, not " + typeName(key));
        }
        return (String) key;
    }

    /**
     * The class of a Java value as messages name it: {@code PyObject} for
     * every PyObject, whatever class implements it.
     */
    static String typeName(Object o) {
        return o instanceof PyObject ? PyObject.class.getName() : o.getClass().getName();
    }

    /**
     * Returns Python's {@code id()} of the object.
     *
     * @return the identity, unique among the objects alive at the same time
     */
    public native long id();

    /**
     * Returns the object's type, as Python's {@code type()} with one argument
     * gives it.
     *
     * @return the type object
     */
    public PyObject type() {
        acquire();
        try {
            return wrap(typeNative());
        } finally {
            release();
        }
    }

    /**
     * Compares with Python's {@code ==}, this object on the left. The other
     * object is first converted as {@link #fromJava} converts it, so a
     * {@code PyObject} holding 1 equals the Java {@code Integer} 1.
     *
     * @param other the object to compare with, may be null (None)
     * @return the result of {@code ==} as an integer truth value
     * @throws PyException if the comparison raises or its result is not an
     *     integer from 0 to 255
     */
    @Override
    public native boolean equals(Object other);

    /**
     * Returns Python's {@code hash()} of the object, reduced to its low 32
     * bits.
     *
     * @return the hash
     * @throws PyException if the object is unhashable
     */
    @Override
    public native int hashCode();

    /**
     * Returns Python's {@code str()} of the object.
     *
     * @return the text
     * @throws PyException if {@code str()} raises or gives no exact {@code str}
     */
    @Override
    public native String toString();

    /**
     * Returns Python's {@code repr()} of the object.
     *
     * @return the text
     * @throws PyException if {@code repr()} raises
     */
    public native String repr();

    /**
     * Converts the object to a Java object of the given class. A primitive
     * class gives its boxed value, {@code PyObject.class} this object's own
     * Python object. {@code List.class}, {@code Map.class}, {@code Set.class},
     * {@code Collection.class} and {@code Iterable.class} give the live views
     * of {@link #asList()}, {@link #asMap()}, {@link #asSet()} and
     * {@link #asIterable()} (a mapping's {@code Collection} is its key set),
     * and throw {@link ClassCastException} naming the Python type for an
     * object that is no such container. {@code BigInteger.class} gives the
     * value of an {@code int} (or of any object with {@code __index__}) of any
     * size.
     *
     * @param <T> the requested type
     * @param klass the requested class
     * @return the converted object, null for Python None
     * @throws NullPointerException if {@code klass} is null
     * @throws ClassCastException if the object cannot stand for that class
     */
    public native <T> T toJava(Class<T> klass);

    /**
     * Converts the object to a Java {@code boolean}: it must be a Python
     * value that stands for one, as {@code True} and {@code False} do.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a boolean
     */
    public native boolean toBoolean();

    /**
     * Converts the object to a Java {@code byte}.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a byte
     * @throws PyException if it lies outside the range of a byte
     */
    public native byte toByte();

    /**
     * Converts the object to a Java {@code char}: a one-character string.
     *
     * @return the character
     * @throws ClassCastException if the object cannot stand for a char
     * @throws PyException if its code point lies outside the range of a char
     */
    public native char toChar();

    /**
     * Converts the object to a Java {@code short}.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a short
     * @throws PyException if it lies outside the range of a short
     */
    public native short toShort();

    /**
     * Converts the object to a Java {@code int}.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for an int
     * @throws PyException if it lies outside the range of an int
     */
    public native int toInt();

    /**
     * Converts the object to a Java {@code long}.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a long
     * @throws PyException if it lies outside the range of a long
     */
    public native long toLong();

    /**
     * Converts the object to a Java {@code float}, rounding a Python
     * {@code float} to single precision.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a float
     * @throws PyException if it lies outside the range of a float
     */
    public native float toFloat();

    /**
     * Converts the object to a Java {@code double}.
     *
     * @return the value
     * @throws ClassCastException if the object cannot stand for a double
     */
    public native double toDouble();

    /**
     * Calls the object. Each argument is converted as {@link #fromJava}
     * converts it; a {@link Kwarg} passes a keyword argument and must follow
     * every positional one. A null array (not an array holding null) calls
     * with the one argument None.
     *
     * @param args the arguments
     * @return the result, or null for None
     * @throws PyException if the call raises, or with {@code SyntaxError} if a
     *     positional argument follows a keyword one or a keyword is repeated
     * @throws IllegalStateException if this or an argument is closed
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public PyObject call(Object... args) {
        acquire();
        try {
            args = PlainJava.snapshot(args);
            long kinds = kinds(args);
            Object[] passed = PlainJava.arguments(args, kinds, owner);
            try {
                pinAll(passed, owner);
                try {
                    return wrap(callThrowsNative(passed, kinds, box(passed, kinds, 0), box(passed, kinds, 1),
                            more(passed, kinds)));
                } finally {
                    unpinAll(passed);
                }
            } finally {
                PlainJava.release(args, passed);
            }
        } finally {
            release();
        }
    }

    /**
     * Calls the attribute {@code name} of the object, as {@link #call} calls
     * the object.
     *
     * @param name the attribute name
     * @param args the arguments
     * @return the result, or null for None
     * @throws NullPointerException if {@code name} is null
     * @throws PyException if the attribute is missing or the call raises
     * @throws IllegalStateException if this or an argument is closed
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public PyObject callAttr(String name, Object... args) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        acquire();
        try {
            args = PlainJava.snapshot(args);
            long kinds = kinds(args);
            Object[] passed = PlainJava.arguments(args, kinds, owner);
            try {
                pinAll(passed, owner);
                try {
                    return wrap(callAttrThrowsNative(name, passed, kinds, box(passed, kinds, 0), box(passed, kinds, 1),
                            more(passed, kinds)));
                } finally {
                    unpinAll(passed);
                }
            } finally {
                PlainJava.release(args, passed);
            }
        } finally {
            release();
        }
    }

    /**
     * Calls the object, as {@link #call} does, and returns the result as a
     * Java value of {@code klass}, in one crossing into Python and without a
     * {@code PyObject} for the result. A primitive class converts as the
     * primitive conversions do ({@code f.callAs(int.class, 1, 2)} gives what
     * {@code f.call(1, 2).toInt()} gives, boxed), any other class as
     * {@link #toJava} converts ({@code f.callAs(String.class, x)} gives what
     * {@code f.call(x).toJava(String.class)} gives).
     *
     * @param <T> the requested type
     * @param klass the requested class
     * @param args the arguments, as {@link #call} takes them
     * @return the converted result; null for Python None unless
     *     {@code klass} is primitive
     * @throws NullPointerException if {@code klass} is null
     * @throws ClassCastException if the result cannot stand for that class
     * @throws PyException if the call raises, or a primitive value is out of
     *     range
     * @throws IllegalStateException if this or an argument is closed
     */
    public <T> T callAs(Class<T> klass, Object... args) {
        if (Items.isView(klass)) {
            return viewOf(call(args), klass);
        }
        Primitive p = Primitive.of(klass);
        acquire();
        try {
            args = PlainJava.snapshot(args);
            long kinds = kinds(args);
            Object[] passed = PlainJava.arguments(args, kinds, owner);
            try {
                pinAll(passed, owner);
                try {
                    long first = box(passed, kinds, 0);
                    long second = box(passed, kinds, 1);
                    long[] more = more(passed, kinds);
                    return p != null
                            ? p.box(klass, callAsPrimitiveNative(p.index, passed, null, kinds, first, second, more))
                            : klass.cast(callAsNative(klass, klass == String.class, passed, null, kinds, first,
                                    second, more));
                } finally {
                    unpinAll(passed);
                }
            } finally {
                PlainJava.release(args, passed);
            }
        } finally {
            release();
        }
    }

    /**
     * Calls the object with one argument, as {@link #callAs(Class, Object...)}
     * does with that one argument; a {@code String} or a box then crosses
     * without an array.
     *
     * @param <T> the requested type
     * @param klass the requested class
     * @param arg the argument, as {@link #call} takes each of its arguments
     * @return the converted result; null for Python None unless
     *     {@code klass} is primitive
     * @throws NullPointerException if {@code klass} is null
     * @throws ClassCastException if the result cannot stand for that class
     * @throws PyException if the call raises, or a primitive value is out of
     *     range
     * @throws IllegalStateException if this or the argument is closed
     */
    public <T> T callAs(Class<T> klass, Object arg) {
        int kind = kind(arg);
        if (kind == 0 || Items.isView(klass)) {
            return callAs(klass, new Object[] {arg});
        }
        Primitive p = Primitive.of(klass);
        acquire();
        try {
            long bits = bits(arg, kind);
            return p != null ? p.box(klass, callAsPrimitiveNative(p.index, null, arg, kind, bits, 0, null))
                             : klass.cast(callAsNative(klass, klass == String.class, null, arg, kind, bits, 0, null));
        } finally {
            release();
        }
    }

    /**
     * Calls the attribute {@code name} of the object, as {@link #callAttr}
     * does, and returns the result as a Java value of {@code klass}, in one
     * crossing into Python and without a {@code PyObject} for the result.
     * {@code module.callAttrAs("f", int.class, 1, 2)} gives what
     * {@code module.callAttr("f", 1, 2).toInt()} gives; the classes convert
     * as {@link #callAs} converts them.
     *
     * @param <T> the requested type
     * @param name the attribute name
     * @param klass the requested class
     * @param args the arguments, as {@link #call} takes them
     * @return the converted result; null for Python None unless
     *     {@code klass} is primitive
     * @throws NullPointerException if {@code name} or {@code klass} is null
     * @throws ClassCastException if the result cannot stand for that class
     * @throws PyException if the attribute is missing, the call raises, or a
     *     primitive value is out of range
     * @throws IllegalStateException if this or an argument is closed
     */
    public <T> T callAttrAs(String name, Class<T> klass, Object... args) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        if (Items.isView(klass)) {
            return viewOf(callAttr(name, args), klass);
        }
        Primitive p = Primitive.of(klass);
        acquire();
        try {
            args = PlainJava.snapshot(args);
            long kinds = kinds(args);
            Object[] passed = PlainJava.arguments(args, kinds, owner);
            try {
                pinAll(passed, owner);
                try {
                    long first = box(passed, kinds, 0);
                    long second = box(passed, kinds, 1);
                    long[] more = more(passed, kinds);
                    return p != null
                            ? p.box(klass, callAttrAsPrimitiveNative(name, p.index, passed, null, kinds, first,
                                    second, more))
                            : klass.cast(callAttrAsNative(name, klass, klass == String.class, passed, null, kinds,
                                    first, second, more));
                } finally {
                    unpinAll(passed);
                }
            } finally {
                PlainJava.release(args, passed);
            }
        } finally {
            release();
        }
    }

    /**
     * Calls the attribute {@code name} of the object with one argument, as
     * {@link #callAttrAs(String, Class, Object...)} does with that one
     * argument; a {@code String} or a box then crosses without an array
     * ({@code module.callAttrAs("upper", String.class, "abc")}).
     *
     * @param <T> the requested type
     * @param name the attribute name
     * @param klass the requested class
     * @param arg the argument, as {@link #call} takes each of its arguments
     * @return the converted result; null for Python None unless
     *     {@code klass} is primitive
     * @throws NullPointerException if {@code name} or {@code klass} is null
     * @throws ClassCastException if the result cannot stand for that class
     * @throws PyException if the attribute is missing, the call raises, or a
     *     primitive value is out of range
     * @throws IllegalStateException if this or the argument is closed
     */
    public <T> T callAttrAs(String name, Class<T> klass, Object arg) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        int kind = kind(arg);
        if (kind == 0 || Items.isView(klass)) {
            return callAttrAs(name, klass, new Object[] {arg});
        }
        Primitive p = Primitive.of(klass);
        acquire();
        try {
            long bits = bits(arg, kind);
            return p != null
                    ? p.box(klass, callAttrAsPrimitiveNative(name, p.index, null, arg, kind, bits, 0, null))
                    : klass.cast(callAttrAsNative(name, klass, klass == String.class, null, arg, kind, bits, 0,
                            null));
        } finally {
            release();
        }
    }

    /**
     * Returns the attribute as a Java value of {@code klass}, in one crossing
     * into Python and without a {@code PyObject} for the value. A primitive
     * class converts as the primitive conversions do
     * ({@code module.getAs("x", long.class)} gives what
     * {@code module.get("x").toLong()} gives, boxed); no primitive value
     * stands for a missing attribute, which raises {@code AttributeError}.
     * Any other class converts as {@link #toJava} converts, and a missing
     * attribute gives null, as {@link #get} gives.
     *
     * @param <T> the requested type
     * @param name the attribute name
     * @param klass the requested class
     * @return the converted value; null for None, and for a missing
     *     attribute, unless {@code klass} is primitive
     * @throws NullPointerException if {@code name} or {@code klass} is null
     * @throws ClassCastException if the value cannot stand for that class
     * @throws PyException if the lookup raises anything but
     *     {@code AttributeError}, or raises it and {@code klass} is
     *     primitive, or a primitive value is out of range
     * @throws IllegalStateException if this object is closed
     */
    public <T> T getAs(String name, Class<T> klass) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        if (Items.isView(klass)) {
            return viewOf(get(name), klass);
        }
        Primitive p = Primitive.of(klass);
        acquire();
        try {
            return p != null ? p.box(klass, getAsPrimitiveNative(name, p.index))
                             : klass.cast(getAsNative(name, klass));
        } finally {
            release();
        }
    }

    // The primitive classes that the typed calls convert as toBoolean() ...
    // toDouble() do; native code returns the value in a long, the integer
    // types widened and float and double as the bits of a double. Each
    // names its index in the native table of primitive types, which stands
    // for it in the kinds of results and of boxes (Protocol).
    private enum Primitive {
        BOOLEAN(Protocol.BOOLEAN, boolean.class, Boolean.class) {
            @Override
            Object value(long bits) {
                return bits != 0;
            }

            @Override
            long bits(Object box) {
                return (Boolean) box ? 1 : 0;
            }
        },
        BYTE(Protocol.BYTE, byte.class, Byte.class) {
            @Override
            Object value(long bits) {
                return (byte) bits;
            }
        },
        CHAR(Protocol.CHAR, char.class, Character.class) {
            @Override
            Object value(long bits) {
                return (char) bits;
            }

            @Override
            long bits(Object box) {
                return (Character) box;
            }
        },
        SHORT(Protocol.SHORT, short.class, Short.class) {
            @Override
            Object value(long bits) {
                return (short) bits;
            }
        },
        INT(Protocol.INT, int.class, Integer.class) {
            @Override
            Object value(long bits) {
                return (int) bits;
            }
        },
        LONG(Protocol.LONG, long.class, Long.class) {
            @Override
            Object value(long bits) {
                return bits;
            }
        },
        FLOAT(Protocol.FLOAT, float.class, Float.class) {
            @Override
            Object value(long bits) {
                return (float) Double.longBitsToDouble(bits);
            }

            @Override
            long bits(Object box) {
                return Double.doubleToRawLongBits((Float) box);
            }
        },
        DOUBLE(Protocol.DOUBLE, double.class, Double.class) {
            @Override
            Object value(long bits) {
                return Double.longBitsToDouble(bits);
            }

            @Override
            long bits(Object box) {
                return Double.doubleToRawLongBits((Double) box);
            }
        };

        private static final Primitive[] ALL = values();
        private static final Primitive[] BY_INDEX = new Primitive[ALL.length];

        static {
            for (Primitive p : ALL) {
                BY_INDEX[p.index] = p;
            }
        }

        private final int index;
        private final Class<?> type;
        private final Class<?> box;

        Primitive(int index, Class<?> type, Class<?> box) {
            this.index = index;
            this.type = type;
            this.box = box;
        }

        abstract Object value(long bits);

        // The inverse of value(): the bits of a box of this type.
        long bits(Object box) {
            return ((Number) box).longValue();
        }

        // The boxed value, typed as the caller asked: T is the box of the
        // primitive class.
        @SuppressWarnings("unchecked")
        <T> T box(Class<T> klass, long bits) {
            return (T) value(bits);
        }

        // Null for a class that is not one of the eight; throws for null.
        static Primitive of(Class<?> klass) {
            if (klass == null) {
                throw new NullPointerException("klass");
            }
            if (klass.isPrimitive()) {
                for (Primitive p : ALL) {
                    if (p.type == klass) {
                        return p;
                    }
                }
            }
            return null;
        }
    }

    // What the native side may take from the arguments without asking the
    // JVM, for the snapshot of the array that goes along: Protocol.KIND_BITS
    // per argument, the first lowest, for at most Protocol.MAX_KNOWN
    // arguments (else none). A value's kind is 0 for any object,
    // Protocol.FIRST_BOX + the index of a Primitive for its box class (the
    // class itself, which is final), Protocol.STRING_KIND for a String; an
    // argument's kind is its value's, plus Protocol.KWARG_KIND for a Kwarg (a
    // final class, its fields final) holding that value. The described steps
    // read only the array.
    private static final long KIND_MASK = (1L << Protocol.KIND_BITS) - 1;

    private static long kinds(Object[] args) {
        if (args == null || args.length > Protocol.MAX_KNOWN) {
            return 0;
        }
        long kinds = 0;
        for (int i = args.length - 1; i >= 0; i--) {
            Object arg = args[i];
            int kind = arg instanceof Kwarg ? Protocol.KWARG_KIND + kind(((Kwarg) arg).value) : kind(arg);
            kinds = kinds << Protocol.KIND_BITS | kind;
        }
        return kinds;
    }

    private static int kind(Object value) {
        if (value == null) {
            return 0;
        }
        Class<?> c = value.getClass();
        if (c == String.class) {
            return Protocol.STRING_KIND;
        }
        for (Primitive p : Primitive.ALL) {
            if (p.box == c) {
                return Protocol.FIRST_BOX + p.index;
            }
        }
        return 0;
    }

    // The Primitive of a kind that is a box, positional or a Kwarg's value;
    // null for any other kind.
    private static Primitive boxOf(int kind) {
        int k = kind >= Protocol.KWARG_KIND ? kind - Protocol.KWARG_KIND : kind;
        return k >= Protocol.FIRST_BOX && k < Protocol.STRING_KIND ? Primitive.BY_INDEX[k - Protocol.FIRST_BOX]
                                                                   : null;
    }

    private static Object valueOf(Object arg, int kind) {
        return kind >= Protocol.KWARG_KIND ? ((Kwarg) arg).value : arg;
    }

    // The value of box `which` (0 the first) among those that `kinds` found,
    // in the 64 bits that the primitive results cross in (integers widened,
    // float and double as the bits of a double); 0 when there are fewer.
    private static long box(Object[] args, long kinds, int which) {
        for (int i = 0; kinds != 0; i++, kinds >>>= Protocol.KIND_BITS) {
            int k = (int) (kinds & KIND_MASK);
            Primitive p = boxOf(k);
            if (p != null && which-- == 0) {
                return p.bits(valueOf(args[i], k));
            }
        }
        return 0;
    }

    // The value of a lone argument of `kind`, as box() gives it; 0 for a
    // String.
    private static long bits(Object arg, int kind) {
        return kind == Protocol.STRING_KIND ? 0 : Primitive.BY_INDEX[kind - Protocol.FIRST_BOX].bits(arg);
    }

    // The values of the boxes after the second, as box() gives them; null
    // when there are none. Calls of more than two boxes are rare.
    private static long[] more(Object[] args, long kinds) {
        long[] more = null;
        int boxes = 0;
        for (int i = 0; kinds != 0; i++, kinds >>>= Protocol.KIND_BITS) {
            int k = (int) (kinds & KIND_MASK);
            Primitive p = boxOf(k);
            if (p == null || boxes++ < 2) {
                continue;
            }
            if (more == null) {
                more = new long[Protocol.MAX_KNOWN - 2];
            }
            more[boxes - 3] = p.bits(valueOf(args[i], k));
        }
        return more;
    }

    // The typed calls take their arguments in one of two forms: the array
    // `args` (null for the one argument None) with its kinds and boxes'
    // values as kinds(), box() and more() give them, as callThrowsNative
    // takes it; or, where `one` is not null, that lone argument, a String or
    // a box, with its kind in `kinds` and its value in `first` as bits()
    // gives it, and no array. `string` tells that `klass` is String;
    // `result` is the index of the primitive type of the result.
    private native Object callAsNative(Class<?> klass, boolean string, Object[] args, Object one, long kinds,
            long first, long second, long[] more);

    private native Object callAttrAsNative(String name, Class<?> klass, boolean string, Object[] args, Object one,
            long kinds, long first, long second, long[] more);

    private native Object getAsNative(String name, Class<?> klass);

    private native long callAsPrimitiveNative(int result, Object[] args, Object one, long kinds, long first,
            long second, long[] more);

    private native long callAttrAsPrimitiveNative(String name, int result, Object[] args, Object one, long kinds,
            long first, long second, long[] more);

    private native long getAsPrimitiveNative(String name, int kind);

    /**
     * Tells whether the object has the attribute, as Python 2's
     * {@code hasattr} did: an attribute whose lookup raises anything counts
     * as missing.
     *
     * @param key the attribute name
     * @return true if {@code getattr} succeeds
     * @throws NullPointerException if {@code key} is null
     * @throws ClassCastException if {@code key} is not a {@code String}
     */
    @Override
    public boolean containsKey(Object key) {
        String name = name(key);
        acquire();
        try {
            return containsKeyNative(name);
        } finally {
            release();
        }
    }

    /**
     * Returns the attribute, as {@code getattr}.
     *
     * @param key the attribute name
     * @return the value, or null if it is None or missing
     * @throws NullPointerException if {@code key} is null
     * @throws ClassCastException if {@code key} is not a {@code String}
     * @throws PyException if the lookup raises anything but
     *     {@code AttributeError}
     */
    @Override
    public PyObject get(Object key) {
        String name = name(key);
        acquire();
        try {
            return wrap(getNative(name));
        } finally {
            release();
        }
    }

    /**
     * Sets the attribute, as {@code setattr}.
     *
     * @param key the attribute name
     * @param value the new value, null for None
     * @return the previous value, or null if it was None or missing
     * @throws NullPointerException if {@code key} is null
     * @throws PyException if the attribute cannot be set
     */
    @Override
    public PyObject put(String key, PyObject value) {
        return put(key, (Object) value);
    }

    /**
     * Sets the attribute to the Python value of any Java object, converted
     * as {@link #fromJava} converts it.
     *
     * @param key the attribute name
     * @param value the new value, null for None
     * @return the previous value, or null if it was None or missing
     * @throws NullPointerException if {@code key} is null
     * @throws PyException if the attribute cannot be set
     */
    public PyObject put(String key, Object value) {
        String name = name(key);
        acquire();
        try {
            Object passed = PlainJava.argument(value, owner);
            try {
                pin(passed, owner);
                try {
                    return wrap(putNative(name, passed));
                } finally {
                    unpin(passed);
                }
            } finally {
                PlainJava.release(value, passed);
            }
        } finally {
            release();
        }
    }

    /**
     * Deletes the attribute, as {@code delattr}. A missing attribute is not
     * an error.
     *
     * @param key the attribute name
     * @return the previous value, or null if it was None or missing
     * @throws NullPointerException if {@code key} is null
     * @throws ClassCastException if {@code key} is not a {@code String}
     * @throws PyException if the attribute exists but cannot be deleted, as
     *     a method that the object's class defines
     */
    @Override
    public PyObject remove(Object key) {
        String name = name(key);
        acquire();
        try {
            return wrap(removeNative(name));
        } finally {
            release();
        }
    }

    /**
     * Sets every attribute of the map, releasing the previous values.
     *
     * @param m the attributes to set
     * @throws PyException if an attribute cannot be set; those before it are
     *     set
     */
    @Override
    public void putAll(Map<? extends String, ? extends PyObject> m) {
        for (Map.Entry<? extends String, ? extends PyObject> e : m.entrySet()) {
            PyObject old = put(e.getKey(), e.getValue());
            if (old != null) {
                old.close();
            }
        }
    }

    /**
     * Not supported: the attributes that an object finds through its class
     * cannot be deleted from the object.
     *
     * @throws UnsupportedOperationException always
     */
    @Override
    public void clear() {
        throw new UnsupportedOperationException("the attributes of a Python object cannot all be deleted");
    }

    /**
     * Returns the attribute names that Python's {@code dir()} gives, sorted.
     *
     * @return a new list of the names
     */
    public native List<String> dir();

    /**
     * Returns the number of names that {@link #dir()} gives.
     *
     * @return the number of attributes
     */
    @Override
    public int size() {
        return dir().size();
    }

    /**
     * Tells whether {@link #dir()} gives no names.
     *
     * @return true if the object lists no attributes
     */
    @Override
    public boolean isEmpty() {
        return size() == 0;
    }

    /**
     * Tells whether an attribute has a value equal to {@code value}, by the
     * {@code equals} of {@code value}.
     *
     * @param value the value to look for
     * @return true if an attribute has that value
     */
    @Override
    public boolean containsValue(Object value) {
        return values().contains(value);
    }

    /**
     * Returns a view of the attribute names. Each iteration lists the names
     * that {@link #dir()} gives when it starts; removing through the view or
     * its iterator deletes the attribute. The view holds every name that
     * {@code dir()} lists, also those that {@link #containsKey} denies because
     * their lookup raises.
     *
     * @return the names
     */
    @Override
    public Set<String> keySet() {
        return new AbstractSet<String>() {
            @Override
            public Iterator<String> iterator() {
                return new Names<String>() {
                    @Override
                    String element(String name) {
                        return name;
                    }
                };
            }

            @Override
            public int size() {
                return PyObject.this.size();
            }
        };
    }

    /**
     * Returns a view of the attribute values, in the order of
     * {@link #keySet()}. Each value is read when the iteration reaches it.
     *
     * @return the values
     */
    @Override
    public Collection<PyObject> values() {
        return new AbstractCollection<PyObject>() {
            @Override
            public Iterator<PyObject> iterator() {
                return new Names<PyObject>() {
                    @Override
                    PyObject element(String name) {
                        return get(name);
                    }
                };
            }

            @Override
            public int size() {
                return PyObject.this.size();
            }
        };
    }

    /**
     * Returns a view of the attributes, in the order of {@link #keySet()}.
     * An entry reads its value when first asked for it, so that iterating
     * does not fail on attributes whose lookup raises; setting an entry's
     * value sets the attribute.
     *
     * @return the attributes
     */
    @Override
    public Set<Map.Entry<String, PyObject>> entrySet() {
        return new AbstractSet<Map.Entry<String, PyObject>>() {
            @Override
            public Iterator<Map.Entry<String, PyObject>> iterator() {
                return new Names<Map.Entry<String, PyObject>>() {
                    @Override
                    Map.Entry<String, PyObject> element(String name) {
                        return new Attribute(name);
                    }
                };
            }

            @Override
            public int size() {
                return PyObject.this.size();
            }
        };
    }

    // Iterates over the names that dir() gives when the iteration starts.
    private abstract class Names<E> implements Iterator<E> {
        private final Iterator<String> names = dir().iterator();
        private String current;

        abstract E element(String name);

        @Override
        public boolean hasNext() {
            return names.hasNext();
        }

        @Override
        public E next() {
            if (!names.hasNext()) {
                throw new NoSuchElementException();
            }
            current = names.next();
            return element(current);
        }

        @Override
        public void remove() {
            if (current == null) {
                throw new IllegalStateException("next() has not been called");
            }
            PyObject old = PyObject.this.remove(current);
            current = null;
            if (old != null) {
                old.close();
            }
        }
    }

    private final class Attribute implements Map.Entry<String, PyObject> {
        private final String name;
        private PyObject value;
        private boolean read;

        Attribute(String name) {
            this.name = name;
        }

        @Override
        public String getKey() {
            return name;
        }

        @Override
        public PyObject getValue() {
            if (!read) {
                value = get(name);
                read = true;
            }
            return value;
        }

        @Override
        public PyObject setValue(PyObject v) {
            PyObject previous = put(name, v);
            value = v;
            read = true;
            return previous;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Map.Entry)) {
                return false;
            }
            Map.Entry<?, ?> e = (Map.Entry<?, ?>) o;
            PyObject v = getValue();
            return name.equals(e.getKey()) && (v == null ? e.getValue() == null : v.equals(e.getValue()));
        }

        @Override
        public int hashCode() {
            PyObject v = getValue();
            return name.hashCode() ^ (v == null ? 0 : v.hashCode());
        }

        @Override
        public String toString() {
            return name + "=" + getValue();
        }
    }

    // ---- Plain Java values: deep copies of Python data.

    /**
     * Copies the object into plain Java values, all the way down:
     * {@code dict} becomes a {@link java.util.LinkedHashMap} (in the dict's
     * order), {@code list} and {@code tuple} an {@link java.util.ArrayList},
     * {@code set} and {@code frozenset} a {@link java.util.LinkedHashSet},
     * {@code str} a {@code String}, {@code int} a {@code Long} (a
     * {@link java.math.BigInteger} beyond 64 bits), {@code float} a
     * {@code Double}, {@code bool} a {@code Boolean}, {@code bytes} and
     * {@code bytearray} a {@code byte[]}, {@code decimal.Decimal} a
     * {@link java.math.BigDecimal} (a {@code ValueError} for a NaN or an
     * infinity), {@code datetime.timedelta} a {@link java.time.Duration},
     * {@code uuid.UUID} a {@link java.util.UUID}, a naive {@code datetime} a
     * {@link java.time.LocalDateTime}, an aware one an
     * {@link java.time.OffsetDateTime} (a {@link java.time.ZonedDateTime}
     * for a {@code zoneinfo.ZoneInfo}), {@code date} a
     * {@link java.time.LocalDate}, {@code time} a {@link java.time.LocalTime},
     * an {@code os.PathLike} a {@link java.nio.file.Path}, {@code None} null, a Java object
     * that Python holds that object, and anything else a {@code PyObject}.
     * Subclasses of these types are copied as the types are. Nothing of the
     * copy stays connected to Python.
     *
     * @return the copy
     * @throws PyException with {@code ValueError} if a container contains
     *     itself, or {@code RecursionError} if the nesting is deeper than
     *     Python's recursion limit
     */
    public Object toPlainJava() {
        return PlainJava.toPlain(this);
    }

    /**
     * Copies plain Java values into Python ones, all the way down: a
     * {@code PyObject} stays its own Python object (though it is a
     * {@link Map}, so that what {@link #toPlainJava} kept as a
     * {@code PyObject} copies back), a
     * {@link Map} becomes a {@code dict} (in the map's iteration order), a
     * {@link Set} a {@code set}, any other {@link Collection} and an object
     * array a {@code list}, a {@code byte[]} {@code bytes}, any other
     * primitive array a {@code list} of its values, a
     * {@link java.math.BigInteger} an {@code int}, a
     * {@link java.math.BigDecimal}, {@link java.time.Duration} or
     * {@link java.util.UUID}, a {@code java.time} date or time or a
     * {@link java.nio.file.Path} its Python counterpart; everything else is
     * converted as {@link #fromJava} converts it. A Java map made this way can
     * go wherever Python wants a real {@code dict}, as the argument of
     * {@code json.dumps}.
     *
     * @param value the Java value
     * @return the copy, or null for None
     * @throws PyException with {@code ValueError} if a collection contains
     *     itself, or the Java exception that iterating a collection throws
     * @throws IllegalStateException if Python has not started
     */
    public static PyObject fromPlainJava(Object value) {
        return PlainJava.fromPlain(value, null);
    }

    // ---- Items: live views of the object's items as Java collections.

    /**
     * Returns a live {@link List} view of a Python sequence ({@code list},
     * {@code tuple}, {@code range}, {@code str}, or a class with item access
     * by index and a length). Indices are Java's: from 0 to
     * {@code size() - 1}, never negative; an index outside that range throws
     * {@link IndexOutOfBoundsException}. {@code set}, {@code add},
     * {@code remove} and {@code clear} change the Python object at once
     * (through item assignment, {@code insert}, {@code append}, item deletion
     * and {@code clear}) and throw {@link UnsupportedOperationException} on an
     * object without them, such as a {@code tuple}. Elements are converted as
     * call arguments are, so {@code contains("x")} and {@code indexOf(1)}
     * compare with Python's {@code ==}. Iteration reads the items by index,
     * one at each step, as a Python list iterator does: it sees every change
     * made meanwhile, by this view, by Python code or through another
     * {@code PyObject}. {@code ConcurrentModificationException} reports only
     * changes made through this view outside the iterator.
     * The view stands on this
     * {@code PyObject}: once it is closed, the view throws
     * {@link IllegalStateException}.
     *
     * <p>Its elements are {@code PyObject}s, whose {@code equals} Java's own
     * values do not answer in kind: {@code asList().equals(Arrays.asList(1, 2))}
     * can be true while {@code Arrays.asList(1, 2).equals(asList())} is
     * false. To compare with, sort or print as Java collections, use
     * {@link #asList(Class)}.
     *
     * @return the view
     * @throws ClassCastException if the object is not a sequence
     */
    public List<PyObject> asList() {
        return Items.list(this, Items.As.PY);
    }

    /**
     * Returns the live view of {@link #asList()} with each element given as
     * a Java value of {@code elementClass}, converted when it is read as
     * {@link #toJava} converts ({@code Object.class} as {@link #toPlainJava}
     * copies; a primitive class gives its box). The view is then a Java
     * collection of those values in every respect that Java code relies on:
     * {@code equals} and {@code hashCode} are those of {@link List}, so
     * {@code assertEquals(Arrays.asList(1L, 2L), view)} and
     * {@code view.equals(Arrays.asList(1L, 2L))} agree, and
     * {@code toString()}, {@link java.util.Collections#sort} and streams see
     * the values. Elements that Java code sets or adds cross as call
     * arguments do; {@code contains} and {@code indexOf} compare in Python,
     * the value converted as an argument. An element that cannot stand for
     * {@code elementClass} throws {@link ClassCastException} when it is
     * read.
     *
     * @param <E> the element type
     * @param elementClass the class of the elements, such as
     *     {@code Long.class}, {@code String.class} or {@code Object.class}
     * @return the view
     * @throws NullPointerException if {@code elementClass} is null
     * @throws ClassCastException if the object is not a sequence
     */
    public <E> List<E> asList(Class<E> elementClass) {
        return Items.list(this, Items.As.of(elementClass, "elementClass"));
    }

    /**
     * Returns a live {@link Map} view of a Python mapping ({@code dict},
     * {@code OrderedDict}, or a class with {@code keys()} and item access).
     * Keys are {@code PyObject}s, but {@code get}, {@code containsKey} and
     * {@code remove} take any Java value, converted as call arguments are, so
     * {@code map.get("name")} finds the item under the Python string
     * {@code "name"}; {@code null} stands for {@code None}, as a key too. A
     * missing key gives {@code null} (a {@code dict} is read as
     * {@code dict.get} reads it, so a {@code defaultdict} does not grow), a key
     * Python cannot use (an unhashable one) throws
     * {@link ClassCastException}, and a mapping without item assignment
     * throws {@link UnsupportedOperationException} on {@code put} and
     * {@code remove}. The iterators of its key set, values and entries walk a
     * list of the keys (or items) taken when the iteration starts: removing
     * through them works, and changes made meanwhile neither disturb them nor
     * show in them. Setting an entry's value sets the item.
     *
     * <p>Its keys and values are {@code PyObject}s; to compare with or print
     * as a Java map, use {@link #asMap(Class, Class)}.
     *
     * @return the view
     * @throws ClassCastException if the object is not a mapping
     */
    public Map<PyObject, PyObject> asMap() {
        return Items.map(this, Items.As.PY, Items.As.PY);
    }

    /**
     * Returns the live view of {@link #asMap()} with its keys and values
     * given as Java values of {@code keyClass} and {@code valueClass},
     * converted when they are read as {@link #asList(Class)} converts its
     * elements. {@code equals}, {@code hashCode} and {@code toString()} are
     * then those of a Java {@link Map} of these values, in both directions:
     * {@code assertEquals(Collections.singletonMap("a", 1L), view)} holds for
     * {@code {'a': 1}} viewed as {@code asMap(String.class, Long.class)}.
     * Lookups ({@code get}, {@code containsKey}, {@code remove}) pass the key
     * to Python as a call argument; setting an entry's value sets the item
     * under the Python key that the iteration found.
     *
     * @param <K> the key type
     * @param <V> the value type
     * @param keyClass the class of the keys
     * @param valueClass the class of the values
     * @return the view
     * @throws NullPointerException if a class is null
     * @throws ClassCastException if the object is not a mapping
     */
    public <K, V> Map<K, V> asMap(Class<K> keyClass, Class<V> valueClass) {
        return Items.map(this, Items.As.of(keyClass, "keyClass"), Items.As.of(valueClass, "valueClass"));
    }

    /**
     * Returns a live {@link Set} view of a Python set ({@code set},
     * {@code frozenset}, a dictionary's key view, or any
     * {@code collections.abc.Set}). Membership is Python's {@code in};
     * {@code add}, {@code remove} and {@code clear} call the set's
     * {@code add}, {@code discard} and {@code clear} and throw
     * {@link UnsupportedOperationException} on a set without them, such as a
     * {@code frozenset}. Iterators walk a list of the members taken when the
     * iteration starts, as those of {@link #asMap()} do.
     *
     * <p>Its members are {@code PyObject}s; to compare with or print as a
     * Java set, use {@link #asSet(Class)}.
     *
     * @return the view
     * @throws ClassCastException if the object is not a set
     */
    public Set<PyObject> asSet() {
        return Items.set(this, Items.As.PY);
    }

    /**
     * Returns the live view of {@link #asSet()} with each member given as a
     * Java value of {@code elementClass}, converted when it is read as
     * {@link #asList(Class)} converts its elements. {@code equals},
     * {@code hashCode} and {@code toString()} are then those of a Java
     * {@link Set} of these values, in both directions; membership is
     * Python's {@code in}, the value converted as a call argument.
     *
     * @param <E> the element type
     * @param elementClass the class of the members
     * @return the view
     * @throws NullPointerException if {@code elementClass} is null
     * @throws ClassCastException if the object is not a set
     */
    public <E> Set<E> asSet(Class<E> elementClass) {
        return Items.set(this, Items.As.of(elementClass, "elementClass"));
    }

    /**
     * Returns a view of any Python iterable for Java's for-each. Each
     * {@code iterator()} call starts a new Python iteration ({@code iter()}).
     * The iterators of a {@code list}, {@code dict}, {@code set} or
     * {@code bytearray} are read one item at each step, so the loop sees
     * what Python code run meanwhile changed, as a Python loop would; any
     * other iterator is read in blocks: one item at the first step, then
     * twice as many at each further fetch, up to 64. A generator is thus
     * consumed lazily, a block at a time: when the loop has taken its first
     * item the generator has given one, when it has taken its second, three,
     * and it never runs more than 64 items ahead of the loop. An error that
     * Python raises comes out at the item where it was raised, after the
     * items before it. The view keeps no item once the loop has moved past
     * it (items the loop does not keep are released by the garbage
     * collector, or at once when the loop closes them). As in Python, a
     * second iteration of a generator finds it exhausted. Iterating a
     * {@code dict} or {@code set} that changes size meanwhile throws
     * {@link java.util.ConcurrentModificationException} at the next step.
     *
     * @return the view
     * @throws ClassCastException if the object is not iterable
     */
    public Iterable<PyObject> asIterable() {
        return Items.iterable(this);
    }

    // A typed call's result as toJava gives it for a view class: the live
    // view keeps the result's PyObject, which the collector then releases.
    private static <T> T viewOf(PyObject result, Class<T> klass) {
        return result == null ? null : klass.cast(result.viewAs(klass));
    }

    /**
     * Returns the view of the object that {@code klass} names, or null when
     * it names no collection interface: the part of {@link #toJava} that
     * answers for {@code List}, {@code Map}, {@code Set}, {@code Collection}
     * and {@code Iterable}.
     */
    final Object viewAs(Class<?> klass) {
        return Items.view(this, klass);
    }

    private native void closeNative();

    private static native long fromJavaNative(int slot, Object o);

    static native void closeHandlesNative(long[] handles, int count);

    private native long typeNative();

    private native long callThrowsNative(Object[] args, long kinds, long first, long second,
            long[] more);

    private native long callAttrThrowsNative(String name, Object[] args, long kinds, long first, long second,
            long[] more);

    private native boolean containsKeyNative(String name);

    private native long getNative(String name);

    private native long putNative(String name, Object value);

    private native long removeNative(String name);
}
