package com.kavreen.bench;

/**
 * A case that times the measured part of its operations itself, leaving out
 * what each operation must undo afterwards (closing what it made).
 */
public interface TimedCase extends Case {
    /**
     * Performs the operation {@code n} times.
     *
     * @param n the number of operations
     * @return the nanoseconds spent in the measured part of all of them
     * @throws Exception when an operation fails
     */
    long timed(int n) throws Exception;

    @Override
    default long run(int n) throws Exception {
        return timed(n);
    }
}
