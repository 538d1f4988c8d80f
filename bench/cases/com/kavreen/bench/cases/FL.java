package com.kavreen.bench.cases;

import com.kavreen.bench.BulkFloor;
import com.kavreen.bench.Case;

/** FL: a cached list of 1,000 ints into a new long[] in one crossing. */
public final class FL implements Case {
    @Override
    public void setUp() {
        BulkFloor.init();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += BulkFloor.longs()[i % 1000];
        }
        return sum;
    }
}
