package com.kavreen.bench;

/** The natives of the floor of the bulk cases (L1-L4), in the floor library. */
public final class BulkFloor {
    private BulkFloor() {}

    /** Makes the Python data of the floor: Python must run already. */
    public static native void init();

    /**
     * Copies a cached {@code list(range(1000))} into a new array.
     *
     * @return its values
     */
    public static native long[] longs();
}
