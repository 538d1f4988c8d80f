package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Parallel;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J8m: J8's loop on the main interpreter, for reference: every thread takes its one lock. */
public final class J8m implements Case {
    private PyObject loop;

    @Override
    public void setUp() {
        Python py = Python.getInstance();
        PyObject ns = py.eval("{}");
        py.exec(Parallel.LOOP_SOURCE, ns);
        loop = py.eval("loop", ns);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += loop.callAs(long.class, Parallel.LOOP_LENGTH);
        }
        return sum;
    }
}
