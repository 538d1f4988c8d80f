package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.ItemsFloor;

/** FD4: the lock, "x + 1" compiled and evaluated in a cached namespace, as a long. */
public final class FD4 implements Case {
    @Override
    public void setUp() {
        ItemsFloor.init();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += ItemsFloor.eval("x + 1");
        }
        return sum;
    }
}
