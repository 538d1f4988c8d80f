package com.kavreen.bench;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/**
 * The process that S1 times: JVM start to Python started and {@code json}
 * imported, by the library ({@code pelsor PYTHONPATH}) or by the floor
 * ({@code floor}).
 */
public final class Startup {
    private Startup() {}

    /**
     * Runs one start-up.
     *
     * @param args {@code pelsor <python path>} or {@code floor}
     */
    public static void main(String[] args) {
        if (args[0].equals("floor")) {
            Floor.load();
            Floor.startAndImport("json");
        } else {
            Python.start(args[1]);
            PyObject json = Python.getInstance().getModule("json");
            if (json == null) {
                throw new IllegalStateException("no json");
            }
        }
    }
}
