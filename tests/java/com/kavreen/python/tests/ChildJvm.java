package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.TimeUnit;

/** Runs {@link ChildMain}, or another main class, in a fresh JVM under -Xcheck:jni. */
public final class ChildJvm {
    private ChildJvm() {}

    public static final class Result {
        public final int exitCode;
        public final String output;

        Result(int exitCode, String output) {
            this.exitCode = exitCode;
            this.output = output;
        }

        public List<String> lines() {
            return Arrays.asList(output.split("\n"));
        }
    }

    /**
     * @param env variables to add (a null value removes the variable)
     * @param args the arguments of ChildMain
     */
    public static Result run(Map<String, String> env, String... args) throws IOException, InterruptedException {
        return runMain(env, ChildMain.class, args);
    }

    /**
     * @param env variables to add (a null value removes the variable)
     * @param main the class whose main method the child runs
     * @param args its arguments
     */
    public static Result runMain(Map<String, String> env, Class<?> main, String... args)
            throws IOException, InterruptedException {
        String java = System.getenv().getOrDefault("PELSOR_JAVA", "java");
        // The JVM's own reports (the signal check's handler dump) go to
        // standard error, so that they never split a line the child prints.
        List<String> command = new ArrayList<>(Arrays.asList(java, "-Xcheck:jni", "-XX:+DisplayVMOutputToStderr",
                "-Djava.library.path=" + TestPython.build() + "/lib",
                "-Dpelsor.build=" + TestPython.build(), "-Dpelsor.source=" + TestPython.source(),
                "-cp", TestPython.build() + "/pelsor-tests.jar" + File.pathSeparator + TestPython.build()
                        + "/pelsor.jar",
                main.getName()));
        command.addAll(Arrays.asList(args));
        ProcessBuilder pb = new ProcessBuilder(command);
        pb.environment().remove("PELSOR_PROCESS_TYPE");
        pb.environment().remove("PYTHONPATH");
        for (Map.Entry<String, String> e : env.entrySet()) {
            if (e.getValue() == null) {
                pb.environment().remove(e.getKey());
            } else {
                pb.environment().put(e.getKey(), e.getValue());
            }
        }
        Process p = pb.start();
        FutureTask<String> err = new FutureTask<>(() -> readAll(p.getErrorStream()));
        Thread errReader = new Thread(err, "child stderr");
        errReader.setDaemon(true);
        errReader.start();
        // Standard error first, so that what the child prints last ends the output.
        String out;
        try {
            String stdout = readAll(p.getInputStream());
            out = err.get() + stdout;
        } catch (ExecutionException e) {
            throw new IOException("reading the child's standard error failed", e.getCause());
        }
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("child JVM did not finish:\n" + out);
        }
        assertFalse(out.contains("WARNING in native method") || out.contains("FATAL ERROR in native method")
                || out.contains("exceeds capacity"),
                "the child JVM reported JNI problems:\n" + out);
        return new Result(p.exitValue(), out);
    }

    private static String readAll(InputStream in) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        byte[] b = new byte[8192];
        int n;
        while ((n = in.read(b)) > 0) {
            buf.write(b, 0, n);
        }
        return new String(buf.toByteArray(), StandardCharsets.UTF_8);
    }
}
