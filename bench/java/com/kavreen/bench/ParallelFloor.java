package com.kavreen.bench;

/**
 * The natives of the parallel floors (CPython 3.12 and later): interpreters
 * with their own lock driven from native threads through the C API alone,
 * and the creation of such an interpreter. The library is {@code
 * libpelsor_bench_parallel-3.X.so}, built for the Python the process runs.
 */
public final class ParallelFloor {
    private ParallelFloor() {}

    /**
     * Makes {@code threads} native threads, each with an interpreter of its
     * own in which {@code source} defines {@code loop(k)}.
     *
     * @param threads the most threads a round will use
     * @param source Python code defining {@code loop}
     * @param length the argument of every call of {@code loop}
     */
    static native void start(int threads, String source, long length);

    /**
     * Calls {@code loop} {@code calls} times on each of the first {@code
     * threads} threads at once.
     *
     * @param threads the threads that take part
     * @param calls the calls each of them makes
     * @return the nanoseconds from the start to the last thread's end
     */
    static native long run(int threads, long calls);

    /** Ends the threads and their interpreters. */
    static native void stop();

    /**
     * Makes an interpreter on each of {@code threads} new native threads at
     * once and ends them when all are made.
     *
     * @param threads the interpreters made at once
     * @return the wall nanoseconds until the last was made, and the sum of
     *     each creation's own nanoseconds
     */
    static native long[] create(int threads);
}
