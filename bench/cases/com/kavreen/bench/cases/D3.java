package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.List;

/** D3: toPlainJava() of a 1,000-row sqlite3 query result (id, name, score). */
public final class D3 implements Case {
    private PyObject rows;

    @Override
    public void setUp() {
        Python py = Python.getInstance();
        PyObject ns = py.getBuiltins().callAttr("dict");
        py.exec("import sqlite3\n"
                + "db = sqlite3.connect(':memory:')\n"
                + "db.execute('create table t (id integer, name text, score real)')\n"
                + "db.executemany('insert into t values (?, ?, ?)',"
                + " [(i, 'name%d' % i, i * 0.5) for i in range(1000)])\n"
                + "rows = db.execute('select id, name, score from t order by id').fetchall()\n", ns);
        rows = ns.asMap().get("rows");
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += ((List<?>) rows.toPlainJava()).size();
        }
        return sum;
    }
}
