package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.ItemsFloor;

/** FD2: the lock, a String key made a str, a dict look-up, the value as a long. */
public final class FD2 implements Case {
    @Override
    public void setUp() {
        ItemsFloor.init();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += ItemsFloor.get("k50");
        }
        return sum;
    }
}
