package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.Kwarg;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J2: a call by name with one positional and one keyword argument. */
public final class J2 implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += module.callAttr("g", 1, new Kwarg("b", 2)).toInt();
        }
        return sum;
    }
}
