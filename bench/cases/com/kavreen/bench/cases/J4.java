package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J4: a 10-character string through a Python function and back. */
public final class J4 implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += module.callAttr("s", "abcdefghij").toString().length();
        }
        return sum;
    }
}
