package com.kavreen.python;

/**
 * Deep copies of plain data between the languages, and the conversion of the
 * Java values that have a Python counterpart the java package does not make
 * by itself: the values of the types in the package's table of conversions
 * ({@code BigInteger} becomes an {@code int}, {@code byte[]} {@code bytes},
 * {@code Duration} a {@code timedelta}, ...) wherever a Java value becomes a
 * Python one.
 */
final class PlainJava {
    private PlainJava() {}

    // The classes of the table, asked of the native side once Python runs.
    private static volatile Class<?>[] converted;

    private static final long KIND_MASK = (1L << Protocol.KIND_BITS) - 1;

    private static final ClassValue<Boolean> CONVERTS = new ClassValue<Boolean>() {
        @Override
        protected Boolean computeValue(Class<?> type) {
            for (Class<?> c : convertedClasses()) {
                if (c.isAssignableFrom(type)) {
                    return true;
                }
            }
            return false;
        }
    };

    private static Class<?>[] convertedClasses() {
        Class<?>[] classes = converted;
        if (classes == null) {
            classes = convertedClassesNative();
            converted = classes;
        }
        return classes;
    }

    static Object toPlain(PyObject obj) {
        obj.acquire();
        try {
            return toPlainNative(obj);
        } finally {
            obj.release();
        }
    }

    // Into the interpreter `into` (null: the main one), which the caller
    // holds open.
    static PyObject fromPlain(Object value, Interpreter into) {
        Python.requireStarted();
        PyObject.pin(value, into);
        try {
            return PyObject.wrap(fromPlainNative(Interpreter.slotOf(into), value));
        } finally {
            PyObject.unpin(value);
        }
    }

    // Only once Python has started.
    static boolean converts(Object value) {
        return value != null && CONVERTS.get(value.getClass());
    }

    // The value to pass in place of `value`: a new PyObject for a BigInteger
    // or a byte[] (also as a Kwarg's value), `value` itself otherwise. What
    // it makes, release() closes.
    static Object argument(Object value, Interpreter into) {
        if (converts(value)) {
            return fromPlain(value, into);
        }
        if (value instanceof Kwarg && converts(((Kwarg) value).value)) {
            return new Kwarg(((Kwarg) value).key, fromPlain(((Kwarg) value).value, into));
        }
        return value;
    }

    static void release(Object value, Object passed) {
        if (passed == value) {
            return;
        }
        Object made = passed instanceof Kwarg ? ((Kwarg) passed).value : passed;
        if (made instanceof PyObject) {
            ((PyObject) made).close();
        }
    }

    // The caller's argument array as it is now. Every later step reads the
    // elements again (the uses pinned and unpinned, what Java tells the
    // native side about them, the elements it converts), and all must see
    // the same ones even while another thread stores into the array.
    static Object[] snapshot(Object[] args) {
        return args == null || args.length == 0 ? args : args.clone();
    }

    // The arguments to pass: `args` itself when none converts, else a copy.
    // `kinds` is what the call tells the native side about `args`: a String
    // or a box crosses as itself, positional or as a Kwarg's value, so only
    // the elements of kind 0 are looked up in the table. What they become
    // is of kind 0 again, and the kinds hold for the passed array too. They
    // are made in the interpreter `into` (null: the main one).
    static Object[] arguments(Object[] args, long kinds, Interpreter into) {
        if (args == null) {
            return null;
        }
        Object[] passed = args;
        for (int i = 0; i < args.length; i++, kinds >>>= Protocol.KIND_BITS) {
            long kind = kinds & KIND_MASK;
            if (kind != 0 && kind != Protocol.KWARG_KIND) {
                continue;
            }
            Object arg = args[i];
            if (converts(arg) || (arg instanceof Kwarg && converts(((Kwarg) arg).value))) {
                if (passed == args) {
                    passed = args.clone();
                }
                try {
                    passed[i] = argument(arg, into);
                } catch (RuntimeException e) {
                    release(args, passed);
                    throw e;
                }
            }
        }
        return passed;
    }

    static void release(Object[] args, Object[] passed) {
        if (passed == args) {
            return;
        }
        for (int i = 0; i < args.length; i++) {
            release(args[i], passed[i]);
        }
    }

    private static native Object toPlainNative(PyObject obj);

    private static native long fromPlainNative(int slot, Object value);

    private static native Class<?>[] convertedClassesNative();
}
