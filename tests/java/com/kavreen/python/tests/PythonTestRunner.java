package com.kavreen.python.tests;

import com.kavreen.python.PyException;

/**
 * Runs the Python unittest modules named as arguments (all without one)
 * inside the interpreter that Java started, and exits with 1 when any of
 * their tests fails.
 */
public final class PythonTestRunner {
    private PythonTestRunner() {}

    public static void main(String[] modules) {
        boolean passed;
        try {
            passed = TestPython.start().getModule("embedded_suite").callAttrAs("run", Boolean.class,
                    (Object[]) modules);
        } catch (PyException e) {
            System.err.println(e.getMessage());
            passed = false;
        }
        if (!passed) {
            System.exit(1);
        }
    }
}
