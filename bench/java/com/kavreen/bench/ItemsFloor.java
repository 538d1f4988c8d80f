package com.kavreen.bench;

import java.util.List;

/**
 * The natives of the floors of the item, conversion and code-string cases
 * (D1-D4), in the floor library.
 */
public final class ItemsFloor {
    private ItemsFloor() {}

    /** Makes the Python data of the floors: Python must run already. */
    public static native void init();

    /**
     * Reads item {@code i} of a cached {@code list(range(1000))}.
     *
     * @param i the index
     * @return the item as a long
     */
    public static native long item(int i);

    /**
     * Looks a key up in a cached 100-item dict of str keys.
     *
     * @param key the key
     * @return the value as a long
     */
    public static native long get(String key);

    /**
     * Copies 1,000 cached (int, str, float) rows into Java lists.
     *
     * @return the rows
     */
    public static native List<List<Object>> rows();

    /**
     * Compiles and evaluates an expression in a cached namespace.
     *
     * @param expression the expression
     * @return its value as a long
     */
    public static native long eval(String expression);
}
