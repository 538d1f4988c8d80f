package com.kavreen.bench;

import java.util.function.IntBinaryOperator;

/** Java code that Python-side cases call, by us and by the peers alike. */
public final class Loops {
    private Loops() {}

    /**
     * Calls {@code op} {@code n} times.
     *
     * @param op the operator, typically implemented in Python
     * @param n the number of calls
     * @return the sum of the results
     */
    public static int loop(IntBinaryOperator op, int n) {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += op.applyAsInt(i, 1);
        }
        return sum;
    }

    /**
     * Makes an array of the numbers from 0.
     *
     * @param n the length
     * @return {@code {0, 1, ..., n - 1}}
     */
    public static int[] intArray(int n) {
        int[] a = new int[n];
        for (int i = 0; i < n; i++) {
            a[i] = i;
        }
        return a;
    }
}
