package com.kavreen.python.tests;

import com.kavreen.python.PyException;

/**
 * Runs the Python unittest suites inside the interpreter that Java started.
 * The module embedded_suite runs them when it is imported and raises when
 * any test fails.
 */
public final class PythonTestRunner {
    private PythonTestRunner() {}

    public static void main(String[] args) {
        try {
            TestPython.start().getModule("embedded_suite");
        } catch (PyException e) {
            System.err.println(e.getMessage());
            System.exit(1);
        }
    }
}
