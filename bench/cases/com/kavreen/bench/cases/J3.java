package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J3: reading a module's int attribute. */
public final class J3 implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += module.get("x").toLong();
        }
        return sum;
    }
}
