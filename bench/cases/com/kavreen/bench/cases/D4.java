package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/** D4: Python.eval("x + 1", namespace).toLong(), the expression compiled at each call. */
public final class D4 implements Case {
    private Python py;
    private PyObject ns;

    @Override
    public void setUp() {
        py = Python.getInstance();
        ns = py.getBuiltins().callAttr("dict");
        py.exec("x = 41", ns);
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            try (PyObject value = py.eval("x + 1", ns)) {
                sum += value.toLong();
            }
        }
        return sum;
    }
}
