package com.kavreen.python.fuzz;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Random;

/**
 * The seeded fuzzer of the library, from Java ({@code --side java}) or from
 * Python ({@code --side python}, the cases of {@code python_fuzzer.py} run in
 * the interpreter this JVM starts). Case {@code i} of seed {@code s} draws
 * its values from its own generator, so {@code --case i} runs it alone. Ends
 * after {@code --cases} cases or {@code --seconds} seconds, whichever comes
 * first; {@code --progress FILE} keeps the case under way in FILE, for the
 * report of a crash. Exits 1 when a case failed.
 */
public final class Fuzz {
    private static final int MAX_FAILURES = 5;

    private Fuzz() {}

    public static void main(String[] argv) throws IOException {
        String side = "java";
        long seed = 1;
        long cases = Long.MAX_VALUE;
        long first = 0;
        double seconds = 0;
        String progress = null;
        for (int i = 0; i < argv.length; i += 2) {
            String value = argv[i + 1];
            switch (argv[i]) {
                case "--side":
                    side = value;
                    break;
                case "--seed":
                    seed = Long.parseLong(value);
                    break;
                case "--cases":
                    cases = Long.parseLong(value);
                    break;
                case "--case":
                    first = Long.parseLong(value);
                    cases = 1;
                    break;
                case "--seconds":
                    seconds = Double.parseDouble(value);
                    break;
                case "--progress":
                    progress = value;
                    break;
                default:
                    throw new IllegalArgumentException("unknown option " + argv[i]);
            }
        }
        String build = System.getProperty("pelsor.build");
        String fuzzDir = System.getProperty("pelsor.source") + "/tests/fuzz/python";
        Python py = Python.start(build + "/python" + File.pathSeparator + fuzzDir);
        long deadline = seconds > 0 ? System.nanoTime() + (long) (seconds * 1e9) : Long.MAX_VALUE;
        long[] counts;
        try (Progress p = new Progress(progress, side, seed)) {
            counts = side.equals("java") ? runJava(py, seed, first, cases, deadline, p)
                                         : runPython(py, seed, first, cases, seconds, progress);
        }
        System.out.printf("fuzz %s: seed %d, %d cases, %d failed%n", side, seed, counts[0], counts[1]);
        System.exit(counts[1] == 0 ? 0 : 1);
    }

    private static long[] runJava(Python py, long seed, long first, long cases, long deadline, Progress progress)
        throws IOException {
        JavaCases fuzz = new JavaCases(py);
        long run = 0;
        long failed = 0;
        for (long i = first; i - first < cases && System.nanoTime() < deadline && failed < MAX_FAILURES; ++i) {
            progress.at(i);
            try {
                fuzz.run(new Random(caseSeed(seed, i)));
            } catch (RuntimeException e) {
                // A Failure, or an exception outside the steps that check one.
                ++failed;
                String what = e instanceof JavaCases.Failure ? e.getMessage() : "the case raised " + e;
                System.out.printf("FAIL java seed %d case %d: %s%n%s  reproduce: make fuzz SIDE=java SEED=%d CASE=%d%n",
                                  seed, i, what, fuzz.log(), seed, i);
                if (e.getCause() != null) {
                    e.getCause().printStackTrace(System.out);
                }
            }
            ++run;
        }
        return new long[] {run, failed};
    }

    private static long[] runPython(Python py, long seed, long first, long cases, double seconds, String progress) {
        PyObject counts = py.getModule("python_fuzzer").callAttr("run", seed, first, cases, seconds, progress);
        List<PyObject> pair = counts.asList();
        return new long[] {pair.get(0).toLong(), pair.get(1).toLong()};
    }

    /** The seed of case {@code i}, the same one the Python side computes. */
    static long caseSeed(long seed, long i) {
        return seed * 1_000_003L + i;
    }

    /** The case under way, in a file that outlives a crash. */
    private static final class Progress implements AutoCloseable {
        private final RandomAccessFile file;
        private final String prefix;

        Progress(String path, String side, long seed) throws IOException {
            file = path == null ? null : new RandomAccessFile(path, "rw");
            prefix = side + " " + seed + " ";
        }

        void at(long i) throws IOException {
            if (file != null) {
                byte[] line = (prefix + i + "\n").getBytes(StandardCharsets.US_ASCII);
                file.seek(0);
                file.write(line);
                file.setLength(line.length);
            }
        }

        @Override
        public void close() throws IOException {
            if (file != null) {
                file.close();
            }
        }
    }
}
