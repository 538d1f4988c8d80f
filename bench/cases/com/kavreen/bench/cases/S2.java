package com.kavreen.bench.cases;

import com.kavreen.bench.TimedCase;
import com.kavreen.python.Interpreter;
import com.kavreen.python.Python;

/** S2: an isolated interpreter made and {@code java} imported in it; closing it is not timed. */
public final class S2 implements TimedCase {
    /** Makes one interpreter and imports the package in it, as an application's first use would. */
    static Interpreter made() {
        Interpreter interp = Python.newInterpreter();
        try {
            interp.getModule("java").close();
        } catch (RuntimeException e) {
            interp.close();
            throw e;
        }
        return interp;
    }

    @Override
    public void setUp() {
        made().close();
    }

    @Override
    public long timed(int n) {
        long ns = 0;
        for (int i = 0; i < n; i++) {
            long t0 = System.nanoTime();
            Interpreter interp = made();
            ns += System.nanoTime() - t0;
            interp.close();
        }
        return ns;
    }
}
