package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Parallel;
import com.kavreen.python.Interpreter;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J8: the CPU-bound loop in an isolated interpreter of this case's own, one per thread. */
public final class J8 implements Case {
    private PyObject loop;

    @Override
    public void setUp() {
        Interpreter interpreter = Python.newInterpreter();
        if (!interpreter.isIsolated()) {
            throw new IllegalStateException("this Python makes no interpreters with a lock of their own");
        }
        PyObject ns = interpreter.eval("{}");
        interpreter.exec(Parallel.LOOP_SOURCE, ns);
        loop = interpreter.eval("loop", ns);
    }

    /** Calls the loop {@code n} times. */
    static long calls(PyObject loop, int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += loop.callAs(long.class, Parallel.LOOP_LENGTH);
        }
        return sum;
    }

    @Override
    public long run(int n) {
        return calls(loop, n);
    }
}
