package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.ItemsFloor;

/** FD1: per item, the lock and item i of a cached 1,000-item list as a long. */
public final class FD1 implements Case {
    @Override
    public void setUp() {
        ItemsFloor.init();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0, j = 0; i < n; i++, j = j == 999 ? 0 : j + 1) {
            sum += ItemsFloor.item(j);
        }
        return sum;
    }
}
