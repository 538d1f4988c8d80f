package com.kavreen.bench;

import java.util.function.IntBinaryOperator;

/**
 * The natives of the bench-only floor library: for each measured path, the
 * least work that any bridge has to do.
 */
public final class Floor {
    private Floor() {}

    /** The system property that names the floor library's file. */
    public static final String LIBRARY_PROPERTY = "bench.floor";

    /** Loads the floor library named by {@link #LIBRARY_PROPERTY}. */
    public static void load() {
        System.load(System.getProperty(LIBRARY_PROPERTY));
    }

    /**
     * Caches the bench module's functions and the Java members that the
     * floors use, and installs the Python module {@code pelsor_floor}.
     * Python must run already.
     *
     * @param module the bench module's name
     */
    public static native void init(String module);

    /** Does nothing: the cost of a static native call. */
    public static native void empty();

    /** Takes and releases the interpreter lock. */
    public static native void gil();

    /**
     * Calls the cached {@code f(a, b)}.
     *
     * @param a the first argument
     * @param b the second argument
     * @return the result as a long
     */
    public static native long call(int a, int b);

    /**
     * Calls the cached {@code f(a, b)} as {@link #call} does, on a thread
     * whose Python thread state is made at its first call and kept for its
     * life: the least a call costs on a thread that Python did not start.
     *
     * @param a the first argument
     * @param b the second argument
     * @return the result as a long
     */
    public static native long callKept(int a, int b);

    /**
     * Calls the cached {@code g(a, b=b)}.
     *
     * @param a the positional argument
     * @param b the keyword argument
     * @return the result as a long
     */
    public static native long callKwarg(int a, int b);

    /**
     * Reads the module's int {@code x}.
     *
     * @return its value
     */
    public static native long getattr();

    /**
     * Passes a string through the cached {@code s(x)}.
     *
     * @param s the string
     * @return the result
     */
    public static native String string(String s);

    /** Calls the cached {@code bad()} and throws what it raised, with a merged stack trace. */
    public static native void raise();

    /**
     * Calls a function of a Python module with one string.
     *
     * @param module the module name
     * @param function the function name
     * @param argument the argument
     * @return the str of the result
     */
    public static native String runPython(String module, String function, String argument);

    /**
     * Starts the interpreter and imports a module, the least that start-up
     * can do.
     *
     * @param module the module to import
     */
    public static native void startAndImport(String module);

    /** An operator implemented natively, calling the Python callable of {@code pelsor_floor.set_callback}. */
    public static final class NativeOp implements IntBinaryOperator {
        @Override
        public native int applyAsInt(int a, int b);
    }
}
