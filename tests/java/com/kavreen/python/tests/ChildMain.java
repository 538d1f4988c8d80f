package com.kavreen.python.tests;

import com.kavreen.python.PyException;
import com.kavreen.python.Python;

/**
 * Runs in a fresh JVM for tests that need one: starts Python with the path
 * of its first argument ("-" for none, "@test" for the test path), then
 * imports each further argument as a module, printing what happened.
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
            try {
                Python.getInstance().getModule(args[i]);
                System.out.println("imported " + args[i]);
            } catch (PyException e) {
                System.out.println("import failed: " + e.getMessage());
            }
            System.out.flush();
        }
    }
}
