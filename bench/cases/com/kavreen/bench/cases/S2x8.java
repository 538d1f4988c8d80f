package com.kavreen.bench.cases;

import com.kavreen.bench.Parallel;
import com.kavreen.bench.TimedCase;
import com.kavreen.python.Interpreter;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/** S2x8: S2 on 8 threads at once; per operation the wall time until the last interpreter is made. */
public final class S2x8 implements TimedCase {
    @Override
    public void setUp() throws InterruptedException {
        batch();
    }

    @Override
    public long timed(int n) throws InterruptedException {
        long ns = 0;
        for (int i = 0; i < n; i++) {
            ns += batch();
        }
        return ns;
    }

    private static long batch() throws InterruptedException {
        int threads = Parallel.MAX_THREADS;
        Interpreter[] made = new Interpreter[threads];
        CountDownLatch ready = new CountDownLatch(threads);
        CountDownLatch go = new CountDownLatch(1);
        AtomicLong last = new AtomicLong();
        AtomicReference<RuntimeException> failed = new AtomicReference<>();
        Thread[] workers = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            int k = i;
            workers[i] = new Thread(() -> {
                ready.countDown();
                try {
                    go.await();
                    made[k] = S2.made();
                    last.accumulateAndGet(System.nanoTime(), Math::max);
                } catch (RuntimeException e) {
                    failed.compareAndSet(null, e);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            });
            workers[i].start();
        }
        ready.await();
        long t0 = System.nanoTime();
        go.countDown();
        for (Thread w : workers) {
            w.join();
        }
        for (Interpreter interp : made) {
            if (interp != null) {
                interp.close();
            }
        }
        if (failed.get() != null) {
            throw failed.get();
        }
        return last.get() - t0;
    }
}
