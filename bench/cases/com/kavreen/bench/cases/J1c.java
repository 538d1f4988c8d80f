package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J1 with the result closed at once, which shows what leaving it to the collector costs. */
public final class J1c implements Case {
    private PyObject module;

    @Override
    public void setUp() {
        module = Python.getInstance().getModule(Harness.MODULE);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            try (PyObject r = module.callAttr("f", 1, 2)) {
                sum += r.toInt();
            }
        }
        return sum;
    }
}
