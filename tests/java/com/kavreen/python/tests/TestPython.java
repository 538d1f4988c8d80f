package com.kavreen.python.tests;

import com.kavreen.python.Python;
import java.io.File;

/** The Python of the test JVM, started once with this build's package. */
public final class TestPython {
    private TestPython() {}

    public static String build() {
        return System.getProperty("pelsor.build", System.getenv("PELSOR_BUILD"));
    }

    public static String source() {
        return System.getProperty("pelsor.source", System.getenv("PELSOR_SOURCE"));
    }

    /** The package, the Python test suites and the fixture modules. */
    public static String path() {
        return String.join(File.pathSeparator,
                build() + "/python", source() + "/tests/python", source() + "/tests/fixtures");
    }

    /**
     * Tells whether the Python under test is 3.minor or later, for the few
     * texts that Python itself changed between versions.
     */
    public static boolean atLeast(int minor) {
        return Integer.parseInt(Python.pythonVersion().substring(2)) >= minor;
    }

    public static Python start() {
        return Python.start(path());
    }
}
