package com.kavreen.bench;

import com.kavreen.python.Python;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The parallel cases, in a JVM of their own that runs a Python with
 * interpreters of their own lock (3.12 and later): the harness starts one
 * per such Python and reads what it prints, a line {@code ID ns ns ...} (one
 * figure per round) or {@code ID n/a reason} per row.
 *
 * <p>Each round times every row once, in groups whose members run back to
 * back (a case beside its floor), the order within each group turned round
 * every other round; the one-thread rows that the scaling is read against
 * are timed in the same round as the rows they divide.
 */
public final class Parallel {
    private Parallel() {}

    /** The CPU-bound loop of the scaling cases, the same in ours and the floor's interpreters. */
    public static final String LOOP_SOURCE =
            "def loop(k):\n    s = 0\n    for i in range(k):\n        s += i\n    return s\n";
    /** The argument of every call of {@code loop}: about a millisecond of work. */
    public static final long LOOP_LENGTH = 16000;
    /** The most threads a scaling row uses, and the size of the pool. */
    public static final int MAX_THREADS = 8;

    private static final int[] THREAD_COUNTS = {1, 2, 4, 8};

    /** One row: prepared once, then run for a given number of operations. */
    private interface Timed {
        void setUp() throws Exception;

        /** Nanoseconds per operation over {@code ops} operations. */
        double run(int ops) throws Exception;

        /** Operations per run are a multiple of this (the threads of a row). */
        int unit();

        /** Whether the JIT needs the warm-up before this row is timed. */
        boolean compiled();

        default void stop() {}
    }

    private static Timed ofCase(String id, int threads) {
        return new Timed() {
            private Case c;

            private boolean started;

            @Override
            public void setUp() throws Exception {
                c = threads == 0 ? Harness.namedCase(id) : new Threaded(threads, () -> Harness.namedCase(id));
                c.setUp();
                started = true;
            }

            @Override
            public double run(int ops) throws Exception {
                if (c instanceof TimedCase) {
                    return ((TimedCase) c).timed(ops) / (double) ops;
                }
                long t0 = System.nanoTime();
                sink ^= c.run(ops);
                double ns = (System.nanoTime() - t0) / (double) ops;
                String note = c.note();
                if (note != null && note.startsWith("errors")) {
                    throw new IllegalStateException(note);
                }
                return ns;
            }

            @Override
            public int unit() {
                return Math.max(threads, 1);
            }

            @Override
            public boolean compiled() {
                return !(c instanceof TimedCase);
            }

            @Override
            public void stop() {
                if (started && c instanceof Threaded) {
                    ((Threaded) c).stop();
                }
            }
        };
    }

    private static Timed loopFloor(int threads) {
        return new Timed() {
            @Override
            public void setUp() {
                startFloor();
            }

            @Override
            public double run(int ops) {
                long each = ops / threads;
                return ParallelFloor.run(threads, each) / (double) (each * threads);
            }

            @Override
            public int unit() {
                return threads;
            }

            @Override
            public boolean compiled() {
                return false;
            }
        };
    }

    private static boolean floorStarted;

    private static synchronized void startFloor() {
        if (!floorStarted) {
            ParallelFloor.start(MAX_THREADS, LOOP_SOURCE, LOOP_LENGTH);
            floorStarted = true;
        }
    }

    /** The creation floor: one interpreter at a time (each op its own time), or batches made at once (wall). */
    private static Timed creationFloor(int atOnce) {
        return new Timed() {
            @Override
            public void setUp() {}

            @Override
            public double run(int ops) {
                long ns = 0;
                for (int i = 0; i < ops; i++) {
                    long[] t = ParallelFloor.create(atOnce);
                    ns += atOnce == 1 ? t[1] : t[0];
                }
                return ns / (double) ops;
            }

            @Override
            public int unit() {
                return 1;
            }

            @Override
            public boolean compiled() {
                return false;
            }
        };
    }

    /**
     * Runs the rows and prints their figures.
     *
     * @param args {@code <python path> <floor library> <rounds> <warm-up s> <round s>}
     * @throws Exception when the bench itself is broken
     */
    public static void main(String[] args) throws Exception {
        String pythonPath = args[0];
        int rounds = Integer.parseInt(args[2]);
        double warmup = Double.parseDouble(args[3]);
        double roundSeconds = Double.parseDouble(args[4]);
        Map<String, String> unavailable = new LinkedHashMap<>();
        try {
            Python.start(pythonPath);
            System.load(args[1]);
        } catch (Throwable t) {
            for (String id : ids()) {
                unavailable.put(id, "the parallel bench did not start: " + t);
            }
            print(unavailable, Collections.emptyMap());
            System.exit(0);
        }
        Map<String, Timed> rows = rows();
        // A case that brings its process down takes every row with it:
        // BENCH_PARALLEL_ROWS=J8x1,FJ8x1,... runs the rows named alone.
        String picked = System.getenv("BENCH_PARALLEL_ROWS");
        if (picked != null && !picked.isEmpty()) {
            List<String> keep = list(picked.split(","));
            for (String id : ids()) {
                if (!keep.contains(id)) {
                    rows.remove(id);
                    unavailable.put(id, "not among BENCH_PARALLEL_ROWS");
                }
            }
        }
        List<List<String>> groups = groups();
        Map<String, Integer> sizes = new LinkedHashMap<>();
        for (Map.Entry<String, Timed> e : rows.entrySet()) {
            try {
                e.getValue().setUp();
                sizes.put(e.getKey(), size(e.getValue(), warmup, roundSeconds));
                System.err.printf(Locale.ROOT, "bench: %-5s %s warmed up, %d ops per round%n",
                        e.getKey(), Python.pythonVersion(), sizes.get(e.getKey()));
            } catch (Throwable t) {
                unavailable.put(e.getKey(), reason(t));
                System.err.printf(Locale.ROOT, "bench: %-5s n/a (%s)%n", e.getKey(), unavailable.get(e.getKey()));
            }
        }
        Map<String, double[]> samples = new LinkedHashMap<>();
        for (String id : sizes.keySet()) {
            samples.put(id, new double[rounds]);
        }
        for (int round = 0; round < rounds; round++) {
            for (List<String> group : groups) {
                List<String> order = new ArrayList<>(group);
                if (round % 2 == 1) {
                    Collections.reverse(order);
                }
                for (String id : order) {
                    if (!samples.containsKey(id)) {
                        continue;
                    }
                    try {
                        samples.get(id)[round] = rows.get(id).run(sizes.get(id));
                    } catch (Throwable t) {
                        samples.remove(id);
                        unavailable.put(id, "failed in round " + round + ": " + reason(t));
                    }
                }
            }
        }
        for (Timed t : rows.values()) {
            t.stop();
        }
        if (floorStarted) {
            ParallelFloor.stop();
        }
        print(unavailable, samples);
        // Python is never shut down; the pool and interpreters die with the process.
        System.exit(0);
    }

    private static Map<String, Timed> rows() {
        Map<String, Timed> rows = new LinkedHashMap<>();
        for (int n : THREAD_COUNTS) {
            rows.put("J8x" + n, ofCase("J8", n));
            rows.put("FJ8x" + n, loopFloor(n));
        }
        rows.put("J8m1", ofCase("J8m", 1));
        rows.put("J8m8", ofCase("J8m", MAX_THREADS));
        rows.put("J1", ofCase("J1", 0));
        rows.put("J9", ofCase("J9", MAX_THREADS));
        rows.put("J1t", ofCase("J1t", 0));
        rows.put("J9t", ofCase("J9t", MAX_THREADS));
        rows.put("S2", ofCase("S2", 0));
        rows.put("S2c", ofCase("S2c", 0));
        rows.put("FS2", creationFloor(1));
        rows.put("S2x8", ofCase("S2x8", 0));
        rows.put("FS2x8", creationFloor(MAX_THREADS));
        return rows;
    }

    private static List<List<String>> groups() {
        List<List<String>> groups = new ArrayList<>();
        for (int n : THREAD_COUNTS) {
            groups.add(list("J8x" + n, "FJ8x" + n));
        }
        groups.add(list("J8m1", "J8m8"));
        groups.add(list("J1", "J9"));
        groups.add(list("J1t", "J9t"));
        groups.add(list("S2", "FS2", "S2c"));
        groups.add(list("S2x8", "FS2x8"));
        return groups;
    }

    private static List<String> list(String... ids) {
        List<String> l = new ArrayList<>();
        Collections.addAll(l, ids);
        return l;
    }

    /** Every row's id, in the order printed. */
    static List<String> ids() {
        List<String> ids = new ArrayList<>();
        for (List<String> g : groups()) {
            ids.addAll(g);
        }
        return ids;
    }

    /**
     * Runs a compiled row for the warm-up time (the JIT compiles its loop),
     * then returns the operation count that fills one round.
     */
    private static int size(Timed t, double warmup, double roundSeconds) throws Exception {
        int n = t.unit();
        long deadline = System.nanoTime() + (long) ((t.compiled() ? warmup : 0) * 1e9);
        double ns;
        while (true) {
            ns = t.run(n);
            if (ns * n >= roundSeconds * 1e9 / 4 && System.nanoTime() >= deadline) {
                break;
            }
            if (ns * n < roundSeconds * 1e9 / 4) {
                n *= 2;
            }
        }
        long size = Math.max(t.unit(), (long) (roundSeconds * 1e9 / ns));
        size -= size % t.unit();
        return (int) Math.max(t.unit(), Math.min(size, 1 << 26));
    }

    private static void print(Map<String, String> unavailable, Map<String, double[]> samples) {
        StringBuilder b = new StringBuilder();
        for (String id : ids()) {
            double[] s = samples.get(id);
            if (s != null) {
                b.append(id);
                for (double x : s) {
                    b.append(' ').append(String.format(Locale.ROOT, "%.1f", x));
                }
                b.append('\n');
            } else {
                String why = unavailable.getOrDefault(id, "not run");
                b.append(id).append(" n/a ").append(why.replace('\n', ' ')).append('\n');
            }
        }
        System.out.print(b);
        System.out.flush();
    }

    private static String reason(Throwable t) {
        Throwable root = t;
        while (root.getCause() != null && !(root instanceof Harness.Unavailable)) {
            root = root.getCause();
        }
        String s = root instanceof Harness.Unavailable ? root.getMessage() : root.toString();
        s = s.trim().replace('\n', ' ');
        return s.length() > 200 ? s.substring(0, 200) + "..." : s;
    }

    private static volatile long sink;
}
