package com.kavreen.bench.cases;

import com.kavreen.bench.TimedCase;
import com.kavreen.python.Interpreter;
import com.kavreen.python.Python;

/** S2c: S2 without the import: the interpreter alone, as the library prepares it. */
public final class S2c implements TimedCase {
    @Override
    public void setUp() {
        Python.newInterpreter().close();
    }

    @Override
    public long timed(int n) {
        long ns = 0;
        for (int i = 0; i < n; i++) {
            long t0 = System.nanoTime();
            Interpreter interp = Python.newInterpreter();
            ns += System.nanoTime() - t0;
            interp.close();
        }
        return ns;
    }
}
