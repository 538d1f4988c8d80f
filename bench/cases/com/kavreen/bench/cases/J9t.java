package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.python.InterpreterPool;

/** J9t: J9 with J1t's typed call, one crossing per call. */
public final class J9t implements Case {
    private InterpreterPool shared;

    @Override
    public void setUp() {
        shared = J9.pool();
    }

    @Override
    public long run(int n) throws InterruptedException {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += shared.call(interp -> J9.module(interp).callAttrAs("f", int.class, 1, 2));
        }
        return sum;
    }
}
