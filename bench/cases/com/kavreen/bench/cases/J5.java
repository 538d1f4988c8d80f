package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J5: a ValueError caught in Java, its message and merged stack trace read. */
public final class J5 implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            try {
                module.callAttr("bad");
            } catch (PyException e) {
                sum += e.getMessage().length() + e.getStackTrace().length;
            }
        }
        if (sum == 0) {
            throw new IllegalStateException("bad() did not raise");
        }
        return sum;
    }
}
