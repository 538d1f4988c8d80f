package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J1: a call by name with two ints, the result converted to int. */
public final class J1 implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += module.callAttr("f", 1, 2).toInt();
        }
        return sum;
    }
}
