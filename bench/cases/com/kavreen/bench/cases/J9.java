package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.Harness;
import com.kavreen.bench.Parallel;
import com.kavreen.python.Interpreter;
import com.kavreen.python.InterpreterPool;
import com.kavreen.python.PyObject;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/** J9: J1's call, each one a task lent an interpreter of a pool that the threads share. */
public final class J9 implements Case {
    private static InterpreterPool pool;
    private static final Map<Interpreter, PyObject> MODULES = new ConcurrentHashMap<>();

    /** The pool of the J9 cases, made once, the bench module imported in each interpreter. */
    static synchronized InterpreterPool pool() {
        if (pool == null) {
            pool = InterpreterPool.create(Parallel.MAX_THREADS,
                    interp -> MODULES.put(interp, interp.getModule(Harness.MODULE)));
        }
        return pool;
    }

    /** The bench module of an interpreter of the pool, as its initialiser imported it. */
    static PyObject module(Interpreter interp) {
        return MODULES.get(interp);
    }

    private InterpreterPool shared;

    @Override
    public void setUp() {
        shared = pool();
    }

    @Override
    public long run(int n) throws InterruptedException {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += shared.call(interp -> module(interp).callAttr("f", 1, 2).toInt());
        }
        return sum;
    }
}
