package com.kavreen.bench;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.time.Instant;
import java.time.temporal.ChronoUnit;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * Runs every case in this JVM (the Java-side cases, their floors and the
 * Python-side cases timed inside Python), then the separate processes
 * (start-up and the peer), and prints the table and a JSON copy.
 *
 * <p>Settings are system properties: {@code bench.build} (the build
 * directory), {@code bench.dir} (the bench's build directory),
 * {@code bench.source} (the bench's source directory), {@code bench.out},
 * {@code bench.floor}, {@code bench.java}, {@code bench.libjvm},
 * {@code bench.peerPython}, {@code bench.commit} (the commit measured, for
 * the results), {@code bench.quick} for a short trial run and
 * {@code bench.only}, a comma-separated list of the case ids to run (for
 * profiling one path); {@code pelsor.python} is the Python the floor was
 * built for, which the start-up processes start too.
 *
 * <p>A row's partners are its floor and the rows its goals name, except the
 * peer's. Each round times a row's run right beside a run of each partner,
 * in an order turned round from one round to the next, and the row's paired
 * ratio is the median of those rounds' ratios: this machine's host switches
 * between two speeds within seconds, and a case and its floor timed seconds
 * apart may land on different ones. The goals are judged on the paired
 * ratio; the ratio of the two rows' medians is shown beside it. A selected
 * row's partners run beside it even when they were not selected, with no
 * round and no line of their own.
 */
public final class Harness {
    /** The Python module that holds the functions the cases call. */
    public static final String MODULE = "pelsor_bench_mod";

    private static final int THREADS = 8;
    private static final int PROCESSES = 5;

    private final int rounds;
    private final double warmupSeconds;
    private final double roundSeconds;
    private final String build = System.getProperty("bench.build");
    private final String benchDir = System.getProperty("bench.dir");
    private final String source = System.getProperty("bench.source");
    private final Map<String, Row> rows = new LinkedHashMap<>();
    private final String started = Instant.now().truncatedTo(ChronoUnit.SECONDS).toString();
    private final String loadAtStart = loadAverage();
    private String pythonVersion;
    private final List<String> only = Arrays.asList(System.getProperty("bench.only", "").split(","));
    private static final String NOT_SELECTED = "not selected";
    private static final String PEER = "JPype ";

    private boolean selectsAll() {
        return only.equals(Arrays.asList(""));
    }

    private boolean selected(String id) {
        Row r = rows.get(id);
        return selectsAll() || only.contains(id) || r != null && r.family != null && only.contains(r.family);
    }

    /**
     * The rows timed beside this one in every round: its floor and the rows
     * its goals name, but not the peer's, which run in another process.
     */
    private List<String> partners(Row r) {
        Set<String> ids = new LinkedHashSet<>();
        if (r.floor != null) {
            ids.add(r.floor);
        }
        for (Goal g : r.goals) {
            ids.add(g.against);
            if (g.floorRow != null) {
                ids.add(g.floorBase);
                ids.add(g.floorRow);
            }
        }
        ids.removeIf(id -> id.startsWith(PEER) || !rows.containsKey(id));
        return new ArrayList<>(ids);
    }

    /** Marks the rows that run only because a selected row needs them beside it. */
    private void markPartnersOnly() {
        for (Row r : rows.values()) {
            if (selected(r.id)) {
                for (String p : partners(r)) {
                    rows.get(p).partnerOnly = !selected(p);
                }
            }
        }
    }

    private Harness(boolean quick) {
        rounds = quick ? 5 : 7;
        warmupSeconds = quick ? 0.3 : 1.5;
        roundSeconds = quick ? 0.05 : 0.2;
    }

    /** One line of the table. */
    static final class Row {
        final String id;
        final String what;
        final String floor;
        double[] samples;
        String unavailable;
        String note;
        final List<Goal> goals = new ArrayList<>();
        /** Each partner's runs beside this row's, one per round (index for index with samples). */
        final Map<String, double[]> beside = new LinkedHashMap<>();
        /** Run only beside the selected rows that need it: no round and no line of its own. */
        boolean partnerOnly;
        /** The case a parallel row belongs to (J8, J9, S2), by which BENCH_ONLY selects it; else null. */
        String family;

        Row(String id, String what, String floor) {
            this.id = id;
            this.what = what;
            this.floor = floor;
        }

        double median() {
            return Harness.median(samples);
        }

        double min() {
            return Arrays.stream(samples).min().getAsDouble();
        }

        double max() {
            return Arrays.stream(samples).max().getAsDouble();
        }

        boolean measured() {
            return samples != null;
        }
    }

    /**
     * A goal: the ratio of this row's median to another row's must stay at
     * or under {@code limit}; {@code throughput} turns the ratio round and
     * the comparison with it, for goals stated as a share of throughput.
     */
    static final class Goal {
        final String against;
        final double limit;
        final boolean throughput;
        final String label;
        /**
         * For a goal on scaling against the floor's: the floor's row at the
         * same thread count and the floor's one-thread row. The ratio is then,
         * round by round, this row's throughput gain over {@code against}
         * divided by the floor's over its one thread.
         */
        String floorBase;
        String floorRow;

        Goal(String against, double limit, boolean throughput, String label) {
            this.against = against;
            this.limit = limit;
            this.throughput = throughput;
            this.label = label;
        }
    }

    private Row row(String id, String what, String floor) {
        Row r = new Row(id, what, floor);
        rows.put(id, r);
        return r;
    }

    static double median(double[] samples) {
        double[] s = samples.clone();
        Arrays.sort(s);
        int n = s.length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }

    private static Goal atMost(String against, double limit, String label) {
        return new Goal(against, limit, false, label);
    }

    /**
     * Runs the bench.
     *
     * @param args unused
     * @throws Exception when the bench itself is broken
     */
    public static void main(String[] args) throws Exception {
        new Harness(Boolean.getBoolean("bench.quick")).runAll();
        // The interpreter and the pool threads are never shut down.
        System.exit(0);
    }

    private void runAll() throws Exception {
        List<Row> javaRows = new ArrayList<>();
        List<Case> javaCases = new ArrayList<>();
        String startProblem = startPython();

        defineJavaRows(javaRows);
        definePythonRows();
        defineParallelRows();
        markPartnersOnly();
        for (Row r : javaRows) {
            boolean isFloor = r.id.startsWith("F");
            String problem = isFloor ? floorProblem : startProblem != null ? startProblem : floorProblem;
            if (!selected(r.id) && !r.partnerOnly) {
                problem = NOT_SELECTED;
            }
            if (problem != null) {
                r.unavailable = problem;
            }
            javaCases.add(null);
        }
        timeJavaCases(javaRows, javaCases);
        if (floorReady) {
            timePythonCases();
        } else {
            markUnavailable("P", floorProblem);
        }
        if (selected("JPype P1") || selected("JPype S1")) {
            timePeer();
        }
        if (selected("S1") || selected("FS1")) {
            timeStartup();
        }
        timeParallel();
        pairByRound(javaRows);
        noteLowFloors();
        rows.values().removeIf(r -> !selected(r.id) && !r.partnerOnly);
        report();
    }

    /**
     * Pairs the rows timed outside this harness's rounds with their partners
     * round for round: the Python-side runner times each case next to its
     * floors, in the reverse order every other round, and the start-up
     * processes of ours and the floor's alternate in the same way.
     */
    private void pairByRound(List<Row> javaRows) {
        for (Row r : rows.values()) {
            if (javaRows.contains(r) || !r.measured()) {
                continue;
            }
            for (String id : partners(r)) {
                Row p = rows.get(id);
                if (p.measured() && p.samples.length == r.samples.length) {
                    r.beside.put(id, p.samples);
                }
            }
        }
    }

    /**
     * Starts Python through the library. When that fails after the
     * interpreter itself came up, the floors still run in it.
     */
    private String startPython() {
        String problem = null;
        try {
            Python py = Python.start(build + "/python:" + source + "/python");
            pythonVersion = pythonVersion(py);
        } catch (Throwable t) {
            problem = "Python.start failed: " + reason(t);
        }
        try {
            Floor.load();
            Floor.init(MODULE);
            floorReady = true;
        } catch (Throwable t) {
            floorProblem = "the floor did not start: " + reason(t);
        }
        return problem;
    }

    /** The version of the Python measured, for the results; null when it cannot be read. */
    private static String pythonVersion(Python py) {
        try (PyObject sys = py.getModule("sys"); PyObject version = sys.get("version")) {
            return version.toString().split(" ", 2)[0];
        } catch (RuntimeException e) {
            return null;
        }
    }

    private boolean floorReady;
    private String floorProblem;

    private void defineJavaRows(List<Row> javaRows) {
        javaRows.add(row("F0", "floor: empty static native", null));
        javaRows.add(row("F1", "floor: lock taken and released", "F0"));
        javaRows.add(row("F2", "floor: lock + cached f(1, 2) as long", "F0"));
        javaRows.add(row("F3", "floor: lock + cached g(1, b=2) as long", "F0"));
        javaRows.add(row("F4", "floor: lock + getattr(module, 'x') as long", "F0"));
        javaRows.add(row("F5", "floor: lock + 10-char String through cached s", "F0"));
        javaRows.add(row("F6", "floor: lock + ValueError, merged trace built natively, caught", "F0"));
        Row f7 = row("F7", "floor: 8 threads doing F2 (ns per op, all threads)", "F2");
        f7.goals.add(new Goal("F2", 0.7, true, "informational: throughput vs one thread, the lock's own limit"));
        javaRows.add(f7);
        Row f7j = row("F7j", "floor: F7 with the threads queued on one Java lock first", "F2");
        f7j.goals.add(new Goal("F2", 0.7, true, "informational: throughput vs one thread"));
        javaRows.add(f7j);
        Row f2w = row("F2w", "floor: F2 on a Java thread Python did not start, its thread state kept", "F0");
        javaRows.add(f2w);
        Row j1 = row("J1", "module.callAttr(\"f\", 1, 2).toInt()", "F2");
        j1.goals.add(atMost("F2", 5.0, "<= 5.0x floor"));
        javaRows.add(j1);
        Row j1t = row("J1t", "module.callAttrAs(\"f\", int.class, 1, 2): one crossing", "F2");
        j1t.goals.add(atMost("F2", 3.0, "<= 3.0x floor"));
        javaRows.add(j1t);
        Row j1w = row("J1w", "J1 on a Java thread Python did not start, not the starting thread", "F2w");
        j1w.goals.add(atMost("F2w", 5.0, "<= 5.0x floor (as J1)"));
        javaRows.add(j1w);
        Row j1c = row("J1c", "J1, closing the result (try-with-resources)", "F2");
        javaRows.add(j1c);
        Row j2 = row("J2", "module.callAttr(\"g\", 1, new Kwarg(\"b\", 2)).toInt()", "F3");
        j2.goals.add(atMost("F3", 6.0, "<= 6.0x floor"));
        javaRows.add(j2);
        Row j3 = row("J3", "module.get(\"x\").toLong()", "F4");
        j3.goals.add(atMost("F4", 3.0, "<= 3.0x floor"));
        javaRows.add(j3);
        Row j3t = row("J3t", "module.getAs(\"x\", long.class): one crossing", "F4");
        j3t.goals.add(atMost("F4", 3.0, "<= 3.0x floor"));
        javaRows.add(j3t);
        Row j4 = row("J4", "module.callAttr(\"s\", \"abcdefghij\").toString()", "F5");
        j4.goals.add(atMost("F5", 2.5, "<= 2.5x floor"));
        javaRows.add(j4);
        Row j4t = row("J4t", "module.callAttrAs(\"s\", String.class, \"abcdefghij\"): one crossing", "F5");
        j4t.goals.add(atMost("F5", 1.5, "<= 1.5x floor"));
        javaRows.add(j4t);
        Row j5 = row("J5", "ValueError caught as PyException, message + trace length", "F6");
        j5.goals.add(atMost("F6", 2.0, "<= 2.0x floor"));
        javaRows.add(j5);
        Row j6 = row("J6", "held f: f.call(1, 2).toInt()", "F2");
        j6.goals.add(atMost("F2", 5.0, "<= 5.0x floor (as J1)"));
        javaRows.add(j6);
        Row j7 = row("J7", "8 threads doing J1 (ns per op, all threads)", "F2");
        j7.goals.add(new Goal("J1", 0.7, true, "throughput >= 0.7x one thread, no errors"));
        javaRows.add(j7);
        javaRows.add(row("FD1", "floor: per item, lock + item i of a cached list as long", "F0"));
        javaRows.add(row("FD2", "floor: lock + String key as str, dict look-up, as long", "F0"));
        javaRows.add(row("FD3", "floor: 1,000 (int, str, float) rows into ArrayLists", "F0"));
        javaRows.add(row("FD4", "floor: lock + compile and eval \"x + 1\" as long", "F0"));
        javaRows.add(row("D1", "for-each over list.asList() of 1,000 items, toLong(), per item", "FD1"));
        javaRows.add(row("D2", "dict.asMap().get(\"k50\").toLong()", "FD2"));
        javaRows.add(row("D3", "toPlainJava() of a 1,000-row sqlite3 result", "FD3"));
        javaRows.add(row("D4", "py.eval(\"x + 1\", ns).toLong()", "FD4"));
        javaRows.add(row("FL", "floor: a cached list of 1,000 ints into a new long[], one crossing", "F0"));
        Row l1 = row("L1", "toPlainJava() of a list of 1,000 ints, a List of Long", "FL");
        l1.goals.add(atMost("FL", 10.0, "<= 10x floor"));
        javaRows.add(l1);
        Row l2 = row("L2", "for-each over asList() of that list, toLong() per item", "FL");
        l2.goals.add(atMost("FL", 15.0, "<= 15x floor"));
        javaRows.add(l2);
        Row l3 = row("L3", "for-each over asIterable() of that list, toLong() per item", "FL");
        l3.goals.add(atMost("FL", 15.0, "<= 15x floor"));
        javaRows.add(l3);
        Row l4 = row("L4", "for-each over asList(Long.class) of that list", "FL");
        l4.goals.add(atMost("FL", 15.0, "<= 15x floor"));
        javaRows.add(l4);
    }

    /**
     * The case of an in-process row, floors and threaded rows included, for
     * a driver that runs it outside the rounds.
     *
     * @param id the row's id
     * @return its case, not yet set up
     */
    static Case namedCase(String id) {
        return new Harness(false).makeCase(id);
    }

    private Case makeCase(String id) {
        switch (id) {
            case "F0":
                return loop(n -> {
                    for (int i = 0; i < n; i++) {
                        Floor.empty();
                    }
                    return n;
                });
            case "F1":
                return loop(n -> {
                    for (int i = 0; i < n; i++) {
                        Floor.gil();
                    }
                    return n;
                });
            case "F2":
                return loop(Harness::floorCall);
            case "F3":
                return loop(n -> {
                    long sum = 0;
                    for (int i = 0; i < n; i++) {
                        sum += Floor.callKwarg(1, 2);
                    }
                    return sum;
                });
            case "F4":
                return loop(n -> {
                    long sum = 0;
                    for (int i = 0; i < n; i++) {
                        sum += Floor.getattr();
                    }
                    return sum;
                });
            case "F5":
                return loop(n -> {
                    long sum = 0;
                    for (int i = 0; i < n; i++) {
                        sum += Floor.string("abcdefghij").length();
                    }
                    return sum;
                });
            case "F6":
                return loop(n -> {
                    long sum = 0;
                    for (int i = 0; i < n; i++) {
                        try {
                            Floor.raise();
                        } catch (FloorException e) {
                            sum += e.getMessage().length() + e.getStackTrace().length;
                        }
                    }
                    return sum;
                });
            case "F7":
                return new Threaded(THREADS, () -> loop(Harness::floorCall));
            case "F7j":
                return new Threaded(THREADS, () -> loop(Harness::floorCallQueued));
            case "F2w":
                return new Threaded(1, () -> loop(Harness::floorCallKept));
            case "J1w":
                return new Threaded(1, () -> loadCase("J1"));
            case "J7":
                return new Threaded(THREADS, () -> loadCase("J1"));
            default:
                return loadCase(id);
        }
    }

    private static long floorCall(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += Floor.call(1, 2);
        }
        return sum;
    }

    private static long floorCallKept(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += Floor.callKept(1, 2);
        }
        return sum;
    }

    private static final Object QUEUE = new Object();

    // Only one thread at a time contends for the interpreter lock, so it is
    // handed over without the waiter-wakeup handshake of a contended lock.
    private static long floorCallQueued(int n) {
        long sum = 0;
        for (int i = 0; i < n; i++) {
            synchronized (QUEUE) {
                sum += Floor.call(1, 2);
            }
        }
        return sum;
    }

    interface Body {
        long run(int n) throws Exception;
    }

    private static Case loop(Body body) {
        return new Case() {
            @Override
            public void setUp() {}

            @Override
            public long run(int n) throws Exception {
                return body.run(n);
            }
        };
    }

    /** A case class compiled on its own, so that one missing API leaves the others running. */
    private Case loadCase(String id) {
        String name = "com.kavreen.bench.cases." + id;
        try {
            return (Case) Class.forName(name).getDeclaredConstructor().newInstance();
        } catch (ClassNotFoundException e) {
            throw new Unavailable(compileProblem(id));
        } catch (ReflectiveOperationException e) {
            throw new Unavailable(e.toString());
        }
    }

    static final class Unavailable extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Unavailable(String reason) {
            super(reason);
        }
    }

    private String compileProblem(String id) {
        try {
            for (String line : Files.readAllLines(Paths.get(benchDir, "cases", "unavailable.txt"))) {
                String[] parts = line.split("\t", 2);
                if (parts[0].equals(id) && parts.length == 2) {
                    return "does not compile against this build: " + parts[1];
                }
            }
        } catch (IOException e) {
            return "case class missing";
        }
        return "case class missing";
    }

    /**
     * Warms every case up, then times the rounds one row after the other
     * within each round, each row's run right beside its partners' runs, so
     * that a change of the machine's speed lands on a case and its floor
     * alike.
     */
    private void timeJavaCases(List<Row> javaRows, List<Case> cases) {
        JavaRounds run = new JavaRounds(javaRows, cases);
        run.warmUp();
        run.time();
        run.finish();
    }

    /** The in-process rows' cases, the operation count of each and which of them still run. */
    private final class JavaRounds {
        private final List<Row> order;
        private final List<Case> cases;
        private final int[] sizes;
        private final boolean[] live;
        private final Map<String, Integer> index = new HashMap<>();

        JavaRounds(List<Row> order, List<Case> cases) {
            this.order = order;
            this.cases = cases;
            this.sizes = new int[cases.size()];
            this.live = new boolean[cases.size()];
            for (int i = 0; i < order.size(); i++) {
                index.put(order.get(i).id, i);
            }
        }

        void warmUp() {
            for (int i = 0; i < cases.size(); i++) {
                Row r = order.get(i);
                if (r.unavailable != null) {
                    continue;
                }
                try {
                    Case c = cases.get(i);
                    if (c == null) {
                        c = makeCase(r.id);
                        cases.set(i, c);
                    }
                    c.setUp();
                    sizes[i] = Harness.this.warmUp(c);
                    live[i] = true;
                    System.out.printf(Locale.ROOT, "bench: %-4s warmed up, %d ops per round%s%n", r.id, sizes[i],
                            r.partnerOnly ? " (runs only beside the rows selected)" : "");
                } catch (Throwable t) {
                    r.unavailable = reason(t);
                    System.out.printf(Locale.ROOT, "bench: %-4s n/a (%s)%n", r.id, r.unavailable);
                }
            }
            for (int i = 0; i < cases.size(); i++) {
                Row r = order.get(i);
                if (!live[i] || r.partnerOnly) {
                    continue;
                }
                r.samples = new double[rounds];
                for (String p : partners(r)) {
                    Integer j = index.get(p);
                    if (j != null && live[j]) {
                        r.beside.put(p, new double[rounds]);
                    }
                }
            }
        }

        void time() {
            for (int round = 0; round < rounds; round++) {
                for (int i = 0; i < cases.size(); i++) {
                    if (live[i] && !order.get(i).partnerOnly) {
                        timeBeside(round, i);
                    }
                }
            }
        }

        /**
         * Times row i and each of its partners back to back, the row in the
         * middle when it has two, every other round in the reverse order.
         */
        private void timeBeside(int round, int i) {
            Row r = order.get(i);
            List<String> ids = new ArrayList<>(r.beside.keySet());
            ids.add((ids.size() + 1) / 2, r.id);
            if (round % 2 == 1) {
                Collections.reverse(ids);
            }
            for (String id : ids) {
                int j = index.get(id);
                if (!live[i] || !live[j]) {
                    continue;
                }
                try {
                    long t0 = System.nanoTime();
                    sink ^= cases.get(j).run(sizes[j]);
                    double ns = (System.nanoTime() - t0) / (double) sizes[j];
                    (j == i ? r.samples : r.beside.get(id))[round] = ns;
                } catch (Throwable t) {
                    fail(j, "failed in round " + round + (j == i ? "" : " beside " + r.id) + ": " + reason(t));
                }
            }
        }

        private void fail(int j, String why) {
            Row failed = order.get(j);
            live[j] = false;
            failed.samples = null;
            failed.unavailable = why;
            for (Row r : order) {
                r.beside.remove(failed.id);
            }
        }

        /**
         * A partner that runs only beside others takes all its runs there as
         * its samples; then each case's note is read and the threads stopped.
         */
        void finish() {
            for (int j = 0; j < cases.size(); j++) {
                Row p = order.get(j);
                if (live[j] && p.partnerOnly) {
                    p.samples = pooledBeside(p.id);
                }
            }
            for (int i = 0; i < cases.size(); i++) {
                Case c = cases.get(i);
                if (c != null && order.get(i).samples != null) {
                    order.get(i).note = c.note();
                }
                if (c instanceof Threaded) {
                    ((Threaded) c).stop();
                }
            }
        }

        private double[] pooledBeside(String id) {
            List<Double> all = new ArrayList<>();
            for (Row r : order) {
                double[] s = r.beside.get(id);
                if (s != null && r.samples != null) {
                    for (double x : s) {
                        all.add(x);
                    }
                }
            }
            return all.isEmpty() ? null : all.stream().mapToDouble(Double::doubleValue).toArray();
        }
    }

    private static volatile long sink;

    private static String reason(Throwable t) {
        if (t instanceof Unavailable) {
            return t.getMessage();
        }
        Throwable root = t;
        while (root.getCause() != null) {
            root = root.getCause();
        }
        String[] lines = root.toString().trim().split("\n");
        String s = lastMessage(lines);
        if (lines.length > 1) {
            s = root.getClass().getSimpleName() + ": " + s;
        }
        return s.length() > 160 ? s.substring(0, 160) + "..." : s;
    }

    /**
     * The line that says what went wrong: a Python traceback ends with it,
     * a Java stack trace has it above its frames.
     */
    private static String lastMessage(String[] lines) {
        for (int i = lines.length - 1; i >= 0; i--) {
            String line = lines[i].trim();
            if (!line.isEmpty() && !line.startsWith("at ") && !line.startsWith("...")) {
                return line;
            }
        }
        return "";
    }

    /**
     * Runs the case until the JIT had time to compile its loop, then picks
     * the operation count that fills one round.
     */
    private int warmUp(Case c) throws Exception {
        int n = THREADS;
        long deadline = System.nanoTime() + (long) (warmupSeconds * 1e9);
        long elapsed;
        do {
            long t0 = System.nanoTime();
            sink ^= c.run(n);
            elapsed = System.nanoTime() - t0;
            if (elapsed < 10_000_000L && n < (1 << 28)) {
                n *= 2;
            }
        } while (System.nanoTime() < deadline);
        long target = (long) (roundSeconds * 1e9);
        long size = Math.max(THREADS, (long) ((double) n * target / Math.max(elapsed, 1)));
        size -= size % THREADS;
        return (int) Math.min(size, 1 << 28);
    }

    private void definePythonRows() {
        row("PL", "Python: empty loop iteration (included in every P figure)", null);
        row("FP1", "floor: Math.max(1, 2) through a cached method ID, lock released", null);
        row("FP2", "floor: ArrayList.add(\"x\") through a cached method ID", null);
        row("FP3", "floor: Integer.parseInt(\"x\"), Java exception raised, caught", null);
        row("FP4", "floor: int[1000] iterated per element (ns per element)", null);
        row("FP5", "floor: Java loop calling a native IntBinaryOperator -> Python", null);
        Row p1 = row("P1", "Math.max(1, 2)", "FP1");
        p1.goals.add(atMost("FP1", 1.3, "<= 1.3x floor"));
        p1.goals.add(atMost("JPype P1", 0.6, "<= 0.6x JPype"));
        Row p2 = row("P2", "ArrayList.add(\"x\")", "FP2");
        p2.goals.add(atMost("JPype P2", 0.6, "<= 0.6x JPype"));
        Row p3 = row("P3", "Integer.parseInt(\"x\") caught as NumberFormatException", "FP3");
        p3.goals.add(atMost("JPype P3", 0.2, "<= 0.2x JPype"));
        row("P4", "iterating a 1,000-element int[] (ns per element)", "FP4");
        Row p5 = row("P5", "Java loop calling a Python IntBinaryOperator (ns per call)", "FP5");
        p5.goals.add(atMost("JPype P5", 0.4, "<= 0.4x JPype"));
        defineCollectionRows();
        for (String id : PEER_CASES) {
            row("JPype " + id, "JPype: " + rows.get(id).what, null);
        }
        row("S1", "start-up: JVM start to Python started and json imported (per process)", "FS1");
        rows.get("S1").goals.add(atMost("FS1", 1.2, "<= 1.2x floor"));
        row("FS1", "floor: JVM start, Py_Initialize from a bare native, import json", null);
        row("JPype S1", "JPype: Python start to JVM started and json imported", null);
        rows.get("S1").goals.add(atMost("JPype S1", 1.0, "informational: vs JPype"));
    }

    /** The Pythons of the parallel cases: "3.X|python executable|parallel floor library" each. */
    private static List<String[]> parallelPythons() {
        List<String[]> out = new ArrayList<>();
        for (String entry : System.getProperty("bench.parallel", "").split(",")) {
            String[] parts = entry.split("\\|");
            if (parts.length == 3) {
                out.add(parts);
            }
        }
        return out;
    }

    /** The scaling the floor must reach in a round for the host to count as quiet in it. */
    private static final double QUIET_FLOOR_GAIN = 6.0;

    /**
     * The parallel cases, per Python that makes interpreters of their own
     * lock, their ids prefixed with its version ("3.12 J8x8").
     */
    private void defineParallelRows() {
        for (String[] python : parallelPythons()) {
            String v = python[0] + " ";
            for (int n : new int[] {1, 2, 4, 8}) {
                String threads = n == 1 ? "1 thread" : n + " threads";
                Row j8 = parallelRow(v + "J8x" + n, "J8", "the 1 ms loop on " + threads
                        + " of Java, each with its own isolated interpreter (ns per call, all threads)",
                        v + "FJ8x" + n);
                Row f = parallelRow(v + "FJ8x" + n, "J8", "floor: the loop on " + threads
                        + " of C, each with its own own-lock interpreter", null);
                if (n == 1) {
                    continue;
                }
                f.goals.add(new Goal(v + "FJ8x1", n, true, "informational: throughput vs 1 thread"));
                if (n < 8) {
                    j8.goals.add(new Goal(v + "J8x1", n, true, "informational: throughput vs 1 thread"));
                    continue;
                }
                j8.goals.add(new Goal(v + "J8x1", 6.0, true, "throughput >= 6x one thread"));
                Goal scaling = new Goal(v + "J8x1", 0.85, true, "scaling >= 0.85x the floor's in the same round");
                scaling.floorBase = v + "FJ8x1";
                scaling.floorRow = v + "FJ8x8";
                j8.goals.add(scaling);
            }
            parallelRow(v + "J8m1", "J8", "the loop on 1 Java thread, main interpreter (for reference)", null);
            parallelRow(v + "J8m8", "J8", "the loop on 8 Java threads, main interpreter: one lock", null).goals
                    .add(new Goal(v + "J8m1", 8.0, true, "informational: throughput vs 1 thread"));
            parallelRow(v + "J1", "J9", "J1 on one thread, main interpreter", null);
            parallelRow(v + "J9", "J9", "J1's call from 8 threads, each call a task of a pool of 8", null).goals
                    .add(new Goal(v + "J1", 5.0, true, "throughput >= 5x one thread's J1"));
            parallelRow(v + "J1t", "J9", "J1t on one thread, main interpreter", null);
            parallelRow(v + "J9t", "J9", "J1t's call from 8 threads through the pool of 8", null).goals
                    .add(new Goal(v + "J1t", 5.0, true, "throughput >= 5x one thread's J1t"));
            parallelRow(v + "S2", "S2", "Python.newInterpreter() and import java in it", v + "FS2").goals
                    .add(atMost(v + "FS2", 1.5, "<= 1.5x floor"));
            parallelRow(v + "S2c", "S2", "Python.newInterpreter() alone", v + "FS2");
            parallelRow(v + "FS2", "S2", "floor: Py_NewInterpreterFromConfig alone (own lock)", null);
            parallelRow(v + "S2x8", "S2", "S2 on 8 threads at once, wall time until the last is made",
                    v + "FS2x8").goals.add(atMost(v + "FS2x8", 1.5, "<= 1.5x floor"));
            parallelRow(v + "FS2x8", "S2", "floor: 8 Py_NewInterpreterFromConfig at once on native threads", null);
        }
    }

    private Row parallelRow(String id, String family, String what, String floor) {
        Row r = row(id, what, floor);
        r.family = family;
        return r;
    }

    /** Runs the parallel cases of each such Python in a JVM of its own. */
    private void timeParallel() {
        for (String[] python : parallelPythons()) {
            String prefix = python[0] + " ";
            boolean any = false;
            for (Row r : rows.values()) {
                any |= r.id.startsWith(prefix) && (selected(r.id) || r.partnerOnly);
            }
            if (!any) {
                continue;
            }
            System.out.println("bench: parallel cases on " + python[0]);
            String cp = build + "/pelsor.jar" + File.pathSeparator + benchDir + "/pelsor-bench.jar"
                    + File.pathSeparator + benchDir + "/cases";
            try {
                Captured c = capture(System.getProperty("bench.java"), "-Xms512m", "-Xmx512m", "-XX:+AlwaysPreTouch",
                        "-Xss4m", "-Djava.library.path=" + build + "/lib", "-Dpelsor.python=" + python[1],
                        "-Dbench.dir=" + benchDir, "-cp", cp, "com.kavreen.bench.Parallel",
                        build + "/python" + File.pathSeparator + source + "/python", python[2],
                        Integer.toString(rounds), Double.toString(warmupSeconds), Double.toString(roundSeconds));
                if (c.exit != 0) {
                    throw new IOException("the parallel bench exited with " + c.exit);
                }
                readLines(c.out, prefix);
            } catch (IOException | InterruptedException e) {
                for (Row r : rows.values()) {
                    if (r.id.startsWith(prefix) && !r.measured() && r.unavailable == null) {
                        r.unavailable = reason(e);
                    }
                }
            }
        }
    }

    /** A scaling row says which of its rounds found the floor itself held back by a busy host. */
    private void noteLowFloors() {
        for (Row r : rows.values()) {
            for (Goal g : r.goals) {
                double[] gain = g.floorRow == null ? null : floorGain(r, g);
                if (gain == null) {
                    continue;
                }
                StringBuilder low = new StringBuilder();
                for (int i = 0; i < gain.length; i++) {
                    if (gain[i] < QUIET_FLOOR_GAIN) {
                        low.append(low.length() == 0 ? "" : ", ")
                                .append(String.format(Locale.ROOT, "round %d %.2fx", i, gain[i]));
                    }
                }
                if (low.length() > 0) {
                    String text = String.format(Locale.ROOT, "the floor scaled below %.0fx (a busy host) in %s",
                            QUIET_FLOOR_GAIN, low);
                    r.note = r.note == null ? text : r.note + "; " + text;
                }
            }
        }
    }

    private static final String[] PEER_CASES = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11"};

    /** The collection and buffer cases of the Python side, each beside JPype. */
    private void defineCollectionRows() {
        row("FP6", "floor: List.size() through a cached method ID", null);
        row("FP7", "floor: List.get(500) through a cached method ID, Integer unboxed", null);
        row("FP8", "floor: a 1,000-element List iterated by Iterator (ns per element)", null);
        row("FP9", "floor: a 1,000-entry Map's entries as (str, int) pairs (ns per item)", null);
        row("FP10", "floor: a 100-item dict into a new LinkedHashMap, to Collections.unmodifiableMap", null);
        row("FP11", "floor: Get/ReleaseByteArrayElements of a 1 MiB byte[] (the VM's copy)", null);
        row("FP11z", "floor: Get/ReleasePrimitiveArrayCritical of a 1 MiB byte[] (pinned, zero-copy)", null);
        String[][] cases = {
            {"P6", "len() of a Java List", "FP6"},
            {"P7", "x[500] of a 1,000-element Java List", "FP7"},
            {"P8", "iterating a 1,000-element Java List (ns per element)", "FP8"},
            {"P9", "iterating a 1,000-entry Java Map's items() (ns per item)", "FP9"},
            {"P10", "a 100-item dict passed to a Map parameter (Collections.unmodifiableMap)", "FP10"},
            {"P11", "memoryview of a 1 MiB byte[], taken and released", "FP11"},
        };
        for (String[] c : cases) {
            Row r = row(c[0], c[1], c[2]);
            r.goals.add(atMost("JPype " + c[0], 1.0, "<= 1.0x JPype"));
        }
        rows.get("P11").goals.add(atMost("FP11z", 1.0, "informational: vs zero-copy"));
    }

    private void markUnavailable(String prefix, String why) {
        for (Row r : rows.values()) {
            if ((r.id.startsWith(prefix) || r.id.startsWith("F" + prefix)) && r.samples == null) {
                r.unavailable = why;
            }
        }
    }

    private String timingArgs() {
        return String.format(Locale.ROOT, "%d %s %s", rounds, warmupSeconds, roundSeconds);
    }

    private void timePythonCases() {
        System.out.println("bench: Python-side cases");
        try {
            String out = Floor.runPython("pelsor_bench_p", "run", timingArgs() + " " + runIds());
            readLines(out, "");
        } catch (Throwable t) {
            markUnavailable("P", "the Python-side bench failed: " + reason(t));
        }
    }

    /** The ids to run, the partners of the rows selected among them; empty for all. */
    private String runIds() {
        if (selectsAll()) {
            return "";
        }
        List<String> ids = new ArrayList<>();
        for (Row r : rows.values()) {
            if ((selected(r.id) || r.partnerOnly) && !r.id.startsWith(PEER)) {
                ids.add(r.id);
            }
        }
        return String.join(",", ids);
    }

    /** Reads "ID ns ns ..." and "ID n/a reason" lines of the Python-side runners. */
    private void readLines(String out, String prefix) {
        for (String line : out.split("\n")) {
            line = line.trim();
            if (line.isEmpty()) {
                continue;
            }
            String[] parts = line.split(" ", 2);
            Row r = rows.get(prefix + parts[0]);
            if (r == null || parts.length < 2) {
                System.out.println("bench: unexpected line: " + line);
                continue;
            }
            if (parts[1].startsWith("n/a")) {
                r.unavailable = parts[1].substring(3).trim();
                continue;
            }
            String[] figures = parts[1].trim().split(" ");
            r.samples = new double[figures.length];
            for (int i = 0; i < figures.length; i++) {
                r.samples[i] = Double.parseDouble(figures[i]);
            }
        }
    }

    private void timePeer() {
        String python = System.getProperty("bench.peerPython", "/usr/bin/python3");
        String script = source + "/python/jpype_peer.py";
        String jar = benchDir + "/pelsor-bench.jar";
        String libjvm = System.getProperty("bench.libjvm");
        System.out.println("bench: JPype cases (" + python + ")");
        String[] ids = new String[PEER_CASES.length + 1];
        for (int i = 0; i < PEER_CASES.length; i++) {
            ids[i] = "JPype " + PEER_CASES[i];
        }
        ids[PEER_CASES.length] = "JPype S1";
        try {
            String missing = capture(python, "-c", "import jpype").exit == 0 ? null
                    : "python3-jpype is not installed (make bench installs it with apt-get when it can)";
            if (missing != null) {
                for (String id : ids) {
                    rows.get(id).unavailable = missing;
                }
                return;
            }
            Captured c = capture(python, script, "cases", libjvm, jar, timingArgs());
            if (c.exit != 0) {
                throw new IOException("jpype_peer.py exited with " + c.exit);
            }
            readLines(c.out, "JPype ");
            double[] times = new double[PROCESSES];
            capture(python, script, "startup", libjvm, jar);
            for (int i = 0; i < PROCESSES; i++) {
                long t0 = System.nanoTime();
                Captured s = capture(python, script, "startup", libjvm, jar);
                times[i] = System.nanoTime() - t0;
                if (s.exit != 0) {
                    throw new IOException("JPype start-up exited with " + s.exit);
                }
            }
            rows.get("JPype S1").samples = times;
        } catch (IOException | InterruptedException e) {
            for (String id : ids) {
                if (rows.get(id).samples == null && rows.get(id).unavailable == null) {
                    rows.get(id).unavailable = e.toString();
                }
            }
        }
    }

    /**
     * Times whole processes, ours and the floor's alternately after one
     * untimed run of each that fills the page cache; the i-th of each make
     * a pair, which of the two goes first turned round from pair to pair.
     */
    private void timeStartup() {
        System.out.println("bench: start-up processes");
        String java = System.getProperty("bench.java");
        String cp = build + "/pelsor.jar" + File.pathSeparator + benchDir + "/pelsor-bench.jar";
        // The Python that the floor's process starts, as in this process.
        String[] ours = {java, "-Djava.library.path=" + build + "/lib",
            "-Dpelsor.python=" + System.getProperty("pelsor.python"), "-cp", cp, "com.kavreen.bench.Startup",
            "pelsor", build + "/python"};
        String[] floor = {java, "-D" + Floor.LIBRARY_PROPERTY + "=" + System.getProperty(Floor.LIBRARY_PROPERTY),
            "-cp", cp, "com.kavreen.bench.Startup", "floor"};
        Row[] targets = {rows.get("S1"), rows.get("FS1")};
        String[][] commands = {ours, floor};
        double[][] times = new double[2][PROCESSES];
        for (int i = -1; i < PROCESSES; i++) {
            for (int step = 0; step < 2; step++) {
                int k = i % 2 == 0 ? 1 - step : step;
                if (targets[k].unavailable != null) {
                    continue;
                }
                try {
                    double t = timeProcess(commands[k]);
                    if (i >= 0) {
                        times[k][i] = t;
                    }
                } catch (IOException | InterruptedException | IllegalStateException e) {
                    targets[k].unavailable = reason(e);
                }
            }
        }
        for (int k = 0; k < 2; k++) {
            if (targets[k].unavailable == null) {
                targets[k].samples = times[k];
            }
        }
    }

    private static double timeProcess(String[] command) throws IOException, InterruptedException {
        long t0 = System.nanoTime();
        Captured c = capture(true, command);
        long t = System.nanoTime() - t0;
        if (c.exit != 0) {
            throw new IllegalStateException("exit " + c.exit + ": " + lastMessage(c.out.trim().split("\n")));
        }
        return t;
    }

    static final class Captured {
        final int exit;
        final String out;

        Captured(int exit, String out) {
            this.exit = exit;
            this.out = out;
        }
    }

    private static Captured capture(String... command) throws IOException, InterruptedException {
        return capture(false, command);
    }

    private static Captured capture(boolean withErrors, String... command)
            throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(command);
        if (withErrors) {
            pb.redirectErrorStream(true);
        } else {
            pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        }
        pb.environment().remove("PYTHONPATH");
        pb.environment().remove("PELSOR_PROCESS_TYPE");
        Process p = pb.start();
        StringBuilder out = new StringBuilder();
        try (BufferedReader r =
                new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = r.readLine()) != null) {
                out.append(line).append('\n');
            }
        }
        return new Captured(p.waitFor(), out.toString());
    }

    private static String time(double ns) {
        if (ns < 10_000) {
            return String.format(Locale.ROOT, "%.1f ns", ns);
        }
        if (ns < 10_000_000) {
            return String.format(Locale.ROOT, "%.2f us", ns / 1e3);
        }
        return String.format(Locale.ROOT, "%.1f ms", ns / 1e6);
    }

    /** The ratio of the two rows' medians, as the goal reads it. */
    private Double mediansRatio(Row r, Goal g) {
        Row other = rows.get(g.against);
        if (!r.measured() || other == null || !other.measured()) {
            return null;
        }
        return g.throughput ? other.median() / r.median() : r.median() / other.median();
    }

    private Double floorMediansRatio(Row r) {
        Row f = r.floor == null ? null : rows.get(r.floor);
        return r.measured() && f != null && f.measured() ? r.median() / f.median() : null;
    }

    /** A ratio taken round by round, from the row's run and its partner's beside it. */
    static final class Paired {
        final double[] ratios;
        final double median;
        final double min;
        final double max;

        Paired(double[] ratios) {
            this.ratios = ratios;
            median = Harness.median(ratios);
            min = Arrays.stream(ratios).min().getAsDouble();
            max = Arrays.stream(ratios).max().getAsDouble();
        }

        String text(String against) {
            return String.format(Locale.ROOT, "%.2fx %s %.2f-%.2f", median, against, min, max);
        }
    }

    private Paired paired(Row r, String against, boolean throughput) {
        double[] other = r.beside.get(against);
        if (!r.measured() || other == null) {
            return null;
        }
        double[] x = new double[r.samples.length];
        for (int i = 0; i < x.length; i++) {
            x[i] = throughput ? other[i] / r.samples[i] : r.samples[i] / other[i];
        }
        return new Paired(x);
    }

    /** The round-by-round ratio a goal is judged on. */
    private Paired pairedGoal(Row r, Goal g) {
        if (g.floorRow == null) {
            return paired(r, g.against, g.throughput);
        }
        Paired gain = paired(r, g.against, true);
        double[] floorGain = floorGain(r, g);
        if (gain == null || floorGain == null) {
            return null;
        }
        double[] x = new double[gain.ratios.length];
        for (int i = 0; i < x.length; i++) {
            x[i] = gain.ratios[i] / floorGain[i];
        }
        return new Paired(x);
    }

    /** Round by round, the floor's throughput at the goal's thread count over its one thread's. */
    private static double[] floorGain(Row r, Goal g) {
        double[] base = r.beside.get(g.floorBase);
        double[] row = r.beside.get(g.floorRow);
        if (base == null || row == null) {
            return null;
        }
        double[] x = new double[row.length];
        for (int i = 0; i < x.length; i++) {
            x[i] = base[i] / row[i];
        }
        return x;
    }

    private Paired pairedToFloor(Row r) {
        return r.floor == null ? null : paired(r, r.floor, false);
    }

    /** A goal is judged round by round when the row it names ran beside this one. */
    private boolean judgedPaired(Row r, Goal g) {
        return partners(r).contains(g.against);
    }

    private Double judged(Row r, Goal g) {
        if (!judgedPaired(r, g)) {
            return mediansRatio(r, g);
        }
        Paired p = pairedGoal(r, g);
        return p == null ? null : p.median;
    }

    private Double peerRatio(Row r) {
        Row p = rows.get(PEER + r.id);
        return r.measured() && p != null && p.measured() ? r.median() / p.median() : null;
    }

    private Boolean met(Row r, Goal g) {
        Double x = judged(r, g);
        if (x == null || g.label.startsWith("informational")) {
            return null;
        }
        boolean ok = g.throughput ? x >= g.limit : x <= g.limit;
        return ok && (r.note == null || !r.note.startsWith("errors"));
    }

    private String goalLine(Row r, Goal g) {
        Boolean ok = met(r, g);
        String verdict = ok == null ? "" : ok ? " -> met" : " -> MISSED";
        Double m = mediansRatio(r, g);
        String medians = m == null ? "n/a" : String.format(Locale.ROOT, "%.2fx %s", m, g.against);
        if (!judgedPaired(r, g)) {
            return "medians " + medians + verdict;
        }
        Paired p = pairedGoal(r, g);
        Row other = rows.get(g.against);
        String pairedText = p != null ? p.text(g.against)
                : "n/a (" + g.against + ": " + (other.unavailable == null ? "not run" : other.unavailable) + ")";
        return "paired " + pairedText + verdict + "; medians " + medians;
    }

    private static final String LINE = "%-11s %11s  %-23s %-24s %-17s %-8s %s%n";

    private void report() throws IOException {
        StringBuilder t = new StringBuilder();
        String loadAtEnd = loadAverage();
        t.append(String.format(Locale.ROOT, "%ncommit %s, %s, Python %s, load average %s at the start, %s at the end%n",
                commit(), started, pythonVersion, loadAtStart, loadAtEnd));
        t.append(String.format(Locale.ROOT, "x floor, paired: the median over the rounds of the row's run over its"
                + " floor's run beside it, and their min-max;%nx floor, medians: the row's median over the floor's."
                + " Goals are judged on the paired ratio where the row they name ran beside.%n"));
        t.append(String.format(Locale.ROOT, LINE, "case", "median", "min-max", "x floor, paired", "x floor, medians",
                "x JPype", "what / goals"));
        for (Row r : rows.values()) {
            if (r.partnerOnly) {
                continue;
            }
            if (!r.measured()) {
                t.append(String.format(Locale.ROOT, LINE, r.id, "n/a", "", "", "", "", r.what));
                t.append(String.format(Locale.ROOT, "%-11s   n/a (%s)%n", "", r.unavailable));
                continue;
            }
            Paired pf = pairedToFloor(r);
            Double fr = floorMediansRatio(r);
            Double pr = peerRatio(r);
            t.append(String.format(Locale.ROOT, LINE, r.id, time(r.median()), time(r.min()) + "-" + time(r.max()),
                    pf == null ? "" : pf.text(r.floor),
                    fr == null ? "" : String.format(Locale.ROOT, "%.2fx %s", fr, r.floor),
                    pr == null ? "" : String.format(Locale.ROOT, "%.2fx", pr), r.what));
            for (Goal g : r.goals) {
                t.append(String.format(Locale.ROOT, "%-11s   goal %s: %s%n", "", g.label, goalLine(r, g)));
            }
            if (r.note != null) {
                t.append(String.format(Locale.ROOT, "%-11s   note: %s%n", "", r.note));
            }
        }
        System.out.print(t);
        String out = System.getProperty("bench.out", benchDir + "/results.json");
        try (PrintWriter w = new PrintWriter(Files.newBufferedWriter(Paths.get(out), StandardCharsets.UTF_8))) {
            w.print(json(loadAtEnd));
        }
        System.out.println("\nbench: results in " + out);
    }

    private static String q(String s) {
        StringBuilder b = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') {
                b.append('\\').append(c);
            } else if (c < 0x20) {
                b.append(String.format(Locale.ROOT, "\\u%04x", (int) c));
            } else {
                b.append(c);
            }
        }
        return b.append('"').toString();
    }

    private static String num(Double d) {
        return d == null ? "null" : String.format(Locale.ROOT, "%.3f", d);
    }

    private static String array(double[] values) {
        StringBuilder b = new StringBuilder("[");
        for (int i = 0; i < values.length; i++) {
            b.append(i == 0 ? "" : ", ").append(num(values[i]));
        }
        return b.append(']').toString();
    }

    private static String pairedJson(Paired p) {
        return p == null ? "null"
                : "{\"median\": " + num(p.median) + ", \"min\": " + num(p.min) + ", \"max\": " + num(p.max)
                        + ", \"rounds\": " + array(p.ratios) + "}";
    }

    private String goalJson(Row r, Goal g) {
        Boolean ok = met(r, g);
        boolean byRound = judgedPaired(r, g);
        StringBuilder b = new StringBuilder("{\"goal\": ").append(q(g.label)).append(", \"against\": ")
                .append(q(g.against)).append(", \"judged_on\": ").append(q(byRound ? "paired" : "medians"))
                .append(", \"ratio\": ").append(num(judged(r, g)));
        if (byRound) {
            b.append(", \"ratio_paired\": ").append(pairedJson(pairedGoal(r, g)));
        }
        return b.append(", \"ratio_medians\": ").append(num(mediansRatio(r, g))).append(", \"met\": ")
                .append(ok == null ? "null" : ok.toString()).append('}').toString();
    }

    /** The machine's load average over 1, 5 and 15 minutes, or null where the system does not say. */
    private static String loadAverage() {
        try {
            String[] f = new String(Files.readAllBytes(Paths.get("/proc/loadavg")), StandardCharsets.UTF_8)
                    .trim().split(" ");
            return "[" + f[0] + ", " + f[1] + ", " + f[2] + "]";
        } catch (IOException | RuntimeException e) {
            return "null";
        }
    }

    private static String commit() {
        return System.getProperty("bench.commit", "unknown");
    }

    private String json(String loadAtEnd) {
        StringBuilder b = new StringBuilder("{\n");
        b.append("  \"commit\": ").append(q(commit())).append(",\n");
        b.append("  \"date\": ").append(q(started)).append(",\n");
        b.append("  \"quick\": ").append(Boolean.getBoolean("bench.quick")).append(",\n");
        b.append("  \"only\": ").append(q(System.getProperty("bench.only", ""))).append(",\n");
        b.append("  \"load_average\": {\"start\": ").append(loadAtStart).append(", \"end\": ").append(loadAtEnd)
                .append("},\n");
        b.append("  \"python\": ").append(pythonVersion == null ? "null" : q(pythonVersion)).append(",\n");
        b.append("  \"unit\": \"ns/op\",\n");
        b.append(String.format(Locale.ROOT, "  \"rounds\": %d, \"warmup_s\": %s, \"round_s\": %s,%n", rounds,
                warmupSeconds, roundSeconds));
        b.append("  \"paired\": ").append(q("beside: each partner's run right beside the row's, one per round;"
                + " ratio_to_floor_paired and a goal's ratio_paired: the median and min-max of the rounds' ratios;"
                + " ratio_to_floor_medians and ratio_medians: the ratio of the two rows' medians")).append(",\n");
        b.append("  \"java\": ").append(q(System.getProperty("java.vm.name") + " "
                + System.getProperty("java.vm.version"))).append(",\n");
        b.append("  \"cpus\": ").append(Runtime.getRuntime().availableProcessors()).append(",\n");
        b.append("  \"cases\": [\n");
        boolean first = true;
        for (Row r : rows.values()) {
            if (r.partnerOnly) {
                continue;
            }
            b.append(first ? "" : ",\n");
            first = false;
            b.append("    {\"id\": ").append(q(r.id)).append(", \"what\": ").append(q(r.what));
            if (!r.measured()) {
                b.append(", \"unavailable\": ").append(q(String.valueOf(r.unavailable))).append('}');
                continue;
            }
            b.append(", \"median\": ").append(num(r.median())).append(", \"min\": ").append(num(r.min()))
                    .append(", \"max\": ").append(num(r.max())).append(", \"samples\": ").append(array(r.samples));
            if (!r.beside.isEmpty()) {
                b.append(", \"beside\": {");
                String sep = "";
                for (Map.Entry<String, double[]> e : r.beside.entrySet()) {
                    b.append(sep).append(q(e.getKey())).append(": ").append(array(e.getValue()));
                    sep = ", ";
                }
                b.append('}');
            }
            if (r.floor != null) {
                b.append(", \"floor\": ").append(q(r.floor)).append(", \"ratio_to_floor_paired\": ")
                        .append(pairedJson(pairedToFloor(r))).append(", \"ratio_to_floor_medians\": ")
                        .append(num(floorMediansRatio(r)));
            }
            Double pr = peerRatio(r);
            if (pr != null) {
                b.append(", \"ratio_to_jpype\": ").append(num(pr));
            }
            if (!r.goals.isEmpty()) {
                b.append(", \"goals\": [");
                for (int i = 0; i < r.goals.size(); i++) {
                    b.append(i == 0 ? "" : ", ").append(goalJson(r, r.goals.get(i)));
                }
                b.append(']');
            }
            if (r.note != null) {
                b.append(", \"note\": ").append(q(r.note));
            }
            b.append('}');
        }
        return b.append("\n  ]\n}\n").toString();
    }
}
