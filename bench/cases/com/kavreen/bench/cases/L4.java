package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** L4: for-each over the typed view asList(Long.class) of a list of 1,000 ints. */
public final class L4 implements Case {
    private PyObject list;

    @Override
    public void setUp() {
        list = Python.getInstance().eval("list(range(1000))");
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            for (long item : list.asList(Long.class)) {
                sum += item;
            }
        }
        return sum;
    }
}
