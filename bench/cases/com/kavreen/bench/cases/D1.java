package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Iterator;
import java.util.List;

/** D1: for-each over the List view of a 1,000-item Python list, per item. */
public final class D1 implements Case {
    private List<PyObject> list;
    private Iterator<PyObject> it;

    @Override
    public void setUp() {
        list = Python.getInstance().eval("list(range(1000))").asList();
        it = list.iterator();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            if (!it.hasNext()) {
                it = list.iterator();
            }
            try (PyObject item = it.next()) {
                sum += item.toLong();
            }
        }
        return sum;
    }
}
