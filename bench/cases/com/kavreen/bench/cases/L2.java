package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** L2: for-each over asList() of a list of 1,000 ints, toLong() per item, the items left to the collector. */
public final class L2 implements Case {
    private PyObject list;

    @Override
    public void setUp() {
        list = Python.getInstance().eval("list(range(1000))");
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            for (PyObject item : list.asList()) {
                sum += item.toLong();
            }
        }
        return sum;
    }
}
