package com.kavreen.bench;

import java.util.concurrent.BrokenBarrierException;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Supplier;

/**
 * Runs one case on several threads at once; {@code run(n)} ends when all
 * threads together did {@code n} operations. The threads live across rounds
 * so that a round times the calls, not thread start-up.
 */
final class Threaded implements Case {
    private final int threads;
    private final Supplier<Case> factory;
    private final Case[] cases;
    private final CyclicBarrier start;
    private final CyclicBarrier done;
    private final AtomicInteger errors = new AtomicInteger();
    private final AtomicLong sum = new AtomicLong();
    private volatile String firstError;
    private volatile int perThread;
    private volatile boolean stopping;

    Threaded(int threads, Supplier<Case> factory) {
        this.threads = threads;
        this.factory = factory;
        this.cases = new Case[threads];
        this.start = new CyclicBarrier(threads + 1);
        this.done = new CyclicBarrier(threads + 1);
    }

    @Override
    public void setUp() throws Exception {
        for (int i = 0; i < threads; i++) {
            cases[i] = factory.get();
            cases[i].setUp();
        }
        for (int i = 0; i < threads; i++) {
            Case c = cases[i];
            Thread t = new Thread(() -> work(c), "bench-worker-" + i);
            t.setDaemon(true);
            t.start();
        }
    }

    private void work(Case c) {
        try {
            while (true) {
                start.await();
                if (stopping) {
                    return;
                }
                try {
                    sum.addAndGet(c.run(perThread));
                } catch (Exception e) {
                    if (errors.getAndIncrement() == 0) {
                        firstError = e.toString();
                    }
                }
                done.await();
            }
        } catch (InterruptedException | BrokenBarrierException e) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    public long run(int n) throws Exception {
        perThread = n / threads;
        start.await();
        done.await();
        return sum.get();
    }

    void stop() {
        stopping = true;
        try {
            start.await();
        } catch (InterruptedException | BrokenBarrierException e) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    public String note() {
        int e = errors.get();
        return e == 0 ? "no errors on " + threads + " threads" : "errors: " + e + " rounds failed, first: " + firstError;
    }
}
