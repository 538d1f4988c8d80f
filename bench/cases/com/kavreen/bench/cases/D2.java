package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Map;

/** D2: get("k50") on the Map view of a 100-item dict, as a long. */
public final class D2 implements Case {
    private Map<PyObject, PyObject> map;

    @Override
    public void setUp() {
        map = Python.getInstance().eval("{'k%d' % i: i for i in range(100)}").asMap();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            try (PyObject value = map.get("k50")) {
                sum += value.toLong();
            }
        }
        return sum;
    }
}
