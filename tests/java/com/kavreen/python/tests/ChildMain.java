package com.kavreen.python.tests;

import com.kavreen.python.PyException;
import com.kavreen.python.Python;

/**
 * Runs in a fresh JVM for tests that need one: starts Python with the path
 * of its first argument ("-" for none, "@test" for the test path), then
 * imports each further argument as a module, printing what happened. An
 * argument {@code --end=<how>} ends the program instead, once the modules
 * before it are imported: {@code exit} through {@code System.exit(3)},
 * {@code sigterm} by a {@code SIGTERM} to itself, {@code shutdown} through
 * {@link Python#shutdown()} followed by one more import.
 */
public final class ChildMain {
    private ChildMain() {}

    public static void main(String[] args) {
        String path = args[0].equals("-") ? null : args[0].equals("@test") ? TestPython.path() : args[0];
        try {
            Python.start(path);
            System.out.println("started");
        } catch (PyException e) {
            System.out.println("start failed: " + e.getMessage());
            System.out.flush();
            return;
        }
        for (int i = 1; i < args.length; i++) {
            if (args[i].startsWith("--end=")) {
                end(args[i].substring("--end=".length()));
                return;
            }
            try {
                Python.getInstance().getModule(args[i]);
                System.out.println("imported " + args[i]);
            } catch (PyException e) {
                System.out.println("import failed: " + e.getMessage());
            }
            System.out.flush();
        }
    }

    private static void end(String how) {
        switch (how) {
            case "exit":
                System.exit(3);
                break;
            case "sigterm":
                try {
                    new ProcessBuilder("kill", "-TERM", new java.io.File("/proc/self").getCanonicalFile().getName()).inheritIO()
                            .start().waitFor();
                    // The signal ends the JVM through its shutdown; this thread waits for it.
                    Thread.sleep(Long.MAX_VALUE);
                } catch (java.io.IOException | InterruptedException e) {
                    throw new AssertionError(e);
                }
                break;
            case "shutdown":
                Python.shutdown();
                try {
                    Python.getInstance().getModule("json");
                    System.out.println("imported after shutdown");
                } catch (PyException e) {
                    System.out.println("after shutdown: " + e.getMessage());
                }
                break;
            default:
                throw new IllegalArgumentException(how);
        }
    }
}
