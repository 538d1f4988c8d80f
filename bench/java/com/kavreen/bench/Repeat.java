package com.kavreen.bench;

import com.kavreen.python.Python;

/**
 * Runs one in-process case a given number of times and nothing else, for a
 * profiler or an instruction counter: the difference between two counts of
 * operations leaves start-up and the first calls out. With the floor library
 * named ({@code -Dbench.floor=...}, built for the Python started) the floors
 * run too.
 */
public final class Repeat {
    private Repeat() {}

    /**
     * Runs the case.
     *
     * @param args {@code <python path> <case id> <operations>}, the python
     *     path as the harness passes it ({@code build/python:bench/python})
     * @throws Exception when the case fails
     */
    public static void main(String[] args) throws Exception {
        if (args.length != 3) {
            System.err.println("usage: Repeat <python path> <case id, such as J1t or F2> <operations>");
            System.exit(2);
        }
        Python.start(args[0]);
        if (System.getProperty(Floor.LIBRARY_PROPERTY) != null) {
            Floor.load();
            Floor.init(Harness.MODULE);
        }
        Case c = Harness.namedCase(args[1]);
        c.setUp();
        System.out.println(args[1] + ": " + c.run(Integer.parseInt(args[2])));
        // The interpreter and the handle cleaner are never shut down.
        System.exit(0);
    }
}
