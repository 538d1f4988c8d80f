package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Python;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Which Python a fresh JVM starts (PELSOR_PYTHON), what sys.executable is
 * there, and the errors for a Python that cannot be used.
 */
class PythonChoiceTest {
    private static String executable() {
        return System.getenv("PELSOR_PYTHON");
    }

    private static ChildJvm.Result start(String python) throws Exception {
        return ChildJvm.run(Collections.singletonMap("PELSOR_PYTHON", python), "@test", "executable_probe");
    }

    @Test
    void theExecutableNamedBecomesSysExecutable(@TempDir Path dir) throws Exception {
        // A link elsewhere, as a virtual environment's python is.
        Path bin = Files.createDirectories(dir.resolve("bin"));
        Path link = Files.createSymbolicLink(bin.resolve(Paths.get(executable()).getFileName()),
                Paths.get(executable()).toRealPath());
        ChildJvm.Result r = start(link.toString());
        assertTrue(r.lines().contains("executable=" + link), r.output);
        assertTrue(r.lines().contains("same version: True"), r.output);
        assertTrue(r.lines().contains("argv=['']"), r.output);
    }

    @Test
    void aVersionAloneStartsTheInterpreterOfTheLoadedLibpython() throws Exception {
        ChildJvm.Result r = start(Python.pythonVersion());
        assertTrue(r.lines().contains("same version: True"), r.output);
    }

    @ParameterizedTest
    @ValueSource(strings = {"3.99", "3.7"})
    void aVersionNotBuiltNamesTheBuiltOnes(String version) throws Exception {
        ChildJvm.Result r = start(version);
        String built = String.join(", ", builtVersions());
        assertTrue(r.output.contains("start failed: Python " + version + " was asked for (PELSOR_PYTHON=" + version
                + "), but pelsor was not built for it: java.library.path holds libraries for " + built
                + "; set pelsor.python (or PELSOR_PYTHON) to one of these"), r.output);
    }

    @Test
    void aMissingExecutableSaysWhatToSet() throws Exception {
        ChildJvm.Result r = start("/nonexistent/python3.8");
        assertTrue(r.output.contains("start failed: PELSOR_PYTHON=/nonexistent/python3.8 names no file: set "
                + "pelsor.python (or PELSOR_PYTHON) to a Python version such as 3.11 or to the path of a python3.X "
                + "executable"), r.output);
    }

    private static java.util.List<String> builtVersions() {
        java.util.List<String> versions = new java.util.ArrayList<>();
        for (String name : new File(TestPython.build(), "lib").list()) {
            if (name.matches("libpelsor_java-3\\.\\d+\\.so")) {
                versions.add(name.substring("libpelsor_java-".length(), name.length() - 3));
            }
        }
        versions.sort((a, b) -> a.length() != b.length() ? a.length() - b.length() : a.compareTo(b));
        return versions;
    }
}
