package com.kavreen.bench;

/**
 * One measured operation. The harness calls {@link #setUp()} once, then
 * {@link #run(int)} many times during warm-up and the timed rounds.
 */
public interface Case {
    /**
     * Prepares what the loop uses. Throws when the feature it measures is
     * not available in this build; the case is then reported as n/a.
     *
     * @throws Exception when the case cannot run
     */
    void setUp() throws Exception;

    /**
     * Performs the operation {@code n} times.
     *
     * @param n the number of operations
     * @return a value that depends on every result, so that no work can be
     *     left out by the JIT
     * @throws Exception when an operation fails
     */
    long run(int n) throws Exception;

    /**
     * Something the table should show next to the figures, such as errors
     * seen on other threads.
     *
     * @return the note, or null
     */
    default String note() {
        return null;
    }
}
