package com.kavreen.bench.cases;

import com.kavreen.bench.Case;
import com.kavreen.bench.ItemsFloor;

/** FD3: 1,000 cached (int, str, float) rows copied into Java lists, one native call. */
public final class FD3 implements Case {
    @Override
    public void setUp() {
        ItemsFloor.init();
    }

    @Override
    public long run(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += ItemsFloor.rows().size();
        }
        return sum;
    }
}
