package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Python;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;
import java.util.HashMap;
import java.util.Map;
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
                + "; set pelsor.python (or PELSOR_PYTHON) to one of these, or build pelsor with PELSOR_PYTHONS naming "
                + "a python" + version + " executable"), r.output);
    }

    @Test
    void aMissingExecutableSaysWhatToSet() throws Exception {
        ChildJvm.Result r = start("/nonexistent/python3.8");
        assertTrue(r.output.contains("start failed: PELSOR_PYTHON=/nonexistent/python3.8 names no file: set "
                + "pelsor.python (or PELSOR_PYTHON) to a Python version such as 3.11, or to a python3.X executable "
                + "on PATH or its path"), r.output);
    }

    /**
     * With nothing set, the Python a shell's python3 is (its link on PATH
     * becomes sys.executable); a bare name is looked up on PATH, as a shell
     * does.
     */
    @ParameterizedTest
    @ValueSource(strings = {"python3", "python3.X"})
    void aPythonOnPathIsTheOneStarted(String linkName, @TempDir Path dir) throws Exception {
        String version = Python.pythonVersion();
        Path link = Files.createSymbolicLink(dir.resolve(linkName.replace("3.X", version)),
                Paths.get(executable()).toRealPath());
        Map<String, String> env = new HashMap<>();
        env.put("PATH", dir.toString());
        env.put("PELSOR_PYTHON", linkName.equals("python3") ? null : link.getFileName().toString());
        ChildJvm.Result r = ChildJvm.run(env, "@test", "executable_probe");
        assertTrue(r.lines().contains("executable=" + link), r.output);
        assertTrue(r.lines().contains("same version: True"), r.output);
    }

    /**
     * With nothing set and no python3 on PATH: the newest Python built for
     * whose libpython the dynamic linker finds (here its cache, or
     * LD_LIBRARY_PATH naming this Python's).
     */
    @Test
    void withoutPython3OnPathTheNewestWithALibpythonStarts(@TempDir Path dir) throws Exception {
        String own = Python.pythonVersion();
        String libpython = "libpython" + own + ".so.1.0";
        Path libdir = Files.createDirectories(dir.resolve("lib"));
        Path found = Paths.get(executable()).toRealPath().getParent().getParent().resolve("lib").resolve(libpython);
        if (!Files.exists(found)) {
            found = Paths.get("/usr/lib/x86_64-linux-gnu", libpython);
        }
        Files.createSymbolicLink(libdir.resolve(libpython), found);
        java.util.List<String> known = linkerKnows();
        String expected = own;
        for (String v : builtVersions()) {
            if (known.contains(v) && compare(v, expected) > 0) {
                expected = v;
            }
        }
        Map<String, String> env = new HashMap<>();
        env.put("PATH", Files.createDirectories(dir.resolve("bin")).toString());
        env.put("PELSOR_PYTHON", null);
        env.put("PYENV_ROOT", null);
        env.put("HOME", dir.toString());
        env.put("LD_LIBRARY_PATH", libdir.toString());
        ChildJvm.Result r = ChildJvm.run(env, "@test", "executable_probe");
        String exe = "/python" + expected;
        assertTrue(r.lines().stream().anyMatch(l -> l.startsWith("executable=") && l.endsWith(exe)),
                "expected Python " + expected + ":\n" + r.output);
        assertTrue(r.lines().contains("same version: True"), r.output);
    }

    /** The versions whose libpython ldconfig lists. */
    private static java.util.List<String> linkerKnows() throws Exception {
        Process p = new ProcessBuilder("/sbin/ldconfig", "-p").redirectErrorStream(true).start();
        String out = new String(readAll(p.getInputStream()), java.nio.charset.StandardCharsets.UTF_8);
        p.waitFor();
        java.util.List<String> versions = new java.util.ArrayList<>();
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("libpython(3\\.\\d+)\\.so\\.1\\.0 ").matcher(out);
        while (m.find()) {
            versions.add(m.group(1));
        }
        return versions;
    }

    private static byte[] readAll(java.io.InputStream in) throws java.io.IOException {
        java.io.ByteArrayOutputStream buf = new java.io.ByteArrayOutputStream();
        byte[] b = new byte[8192];
        for (int n; (n = in.read(b)) > 0;) {
            buf.write(b, 0, n);
        }
        return buf.toByteArray();
    }

    private static int compare(String a, String b) {
        return a.length() != b.length() ? a.length() - b.length() : a.compareTo(b);
    }

    private static java.util.List<String> builtVersions() {
        java.util.List<String> versions = new java.util.ArrayList<>();
        for (String name : new File(TestPython.build(), "lib").list()) {
            if (name.matches("libpelsor_java-3\\.\\d+\\.so")) {
                versions.add(name.substring("libpelsor_java-".length(), name.length() - 3));
            }
        }
        versions.sort(PythonChoiceTest::compare);
        return versions;
    }
}
