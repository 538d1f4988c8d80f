package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.List;

/** L1: toPlainJava() of a list of 1,000 ints, a copied List of Long. */
public final class L1 implements Case {
    private PyObject list;

    @Override
    public void setUp() {
        list = Python.getInstance().eval("list(range(1000))");
    }

    @Override
    @SuppressWarnings("unchecked")
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += ((List<Long>) list.toPlainJava()).get(i % 1000);
        }
        return sum;
    }
}
