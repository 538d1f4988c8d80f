package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** J6: a held function object called with two ints. */
public final class J6 implements Case {
    private PyObject f;

    @Override
    public void setUp() {
        f = Python.getInstance().getModule(Harness.MODULE).get("f");
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += f.call(1, 2).toInt();
        }
        return sum;
    }
}
