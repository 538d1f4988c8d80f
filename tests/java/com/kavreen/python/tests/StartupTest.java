package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.Python;
import java.io.File;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Starting Python from Java, each case in a fresh JVM. */
class StartupTest {
    private static String fixtures(String... dirs) {
        StringBuilder sb = new StringBuilder();
        for (String d : dirs) {
            if (sb.length() > 0) {
                sb.append(File.pathSeparator);
            }
            sb.append(TestPython.source()).append("/tests/fixtures/").append(d);
        }
        return sb.toString();
    }

    @Test
    void pathBecomesPythonPathAndMarksTheProcess() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "startup_probe");
        assertTrue(r.lines().contains("PYTHONPATH='" + TestPython.path() + "'"), r.output);
        assertTrue(r.lines().contains("PELSOR_PROCESS_TYPE='java'"), r.output);
        assertTrue(r.lines().contains("stdlib ok"), r.output);
    }

    // The handler class of Python implementations loads at the first one, so
    // a proxy that Java made must convert without it, and with it after.
    @Test
    void javaProxiesConvertBeforeAndAfterTheFirstImplementation() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "proxy_probe");
        List<String> expected = Arrays.asList("before: java.lang.FunctionalInterface", "same: True", "ran",
                "after: java.lang.FunctionalInterface", "imported proxy_probe");
        assertEquals(expected, r.lines().stream().filter(expected::contains).collect(Collectors.toList()), r.output);
    }

    // A process that Java started loads java._jvm and java._version at the
    // first use of their names, which must read as before, from any thread.
    @Test
    void namesOfTheJavaPackageLoadedAtFirstUse() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "@test", "first_use_probe");
        List<String> expected = Arrays.asList("loaded at start: False", "listed: True", "one function: True",
                "the modules' own: True", "is_started: True", "start_jvm: the Java VM is already running",
                "version: True", "missing: module 'java' has no attribute 'nothing'", "imported first_use_probe");
        assertEquals(expected, r.lines().stream().filter(expected::contains).collect(Collectors.toList()), r.output);
    }

    @Test
    void nullPathKeepsTheInheritedEnvironment() throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("PYTHONPATH", TestPython.path());
        ChildJvm.Result r = ChildJvm.run(env, "-", "startup_probe");
        assertTrue(r.lines().contains("PELSOR_PROCESS_TYPE=None"), r.output);
        assertTrue(r.lines().contains("stdlib ok"), r.output);
    }

    static Stream<Arguments> failedStarts() {
        return Stream.of(
                Arguments.of("empty path: the package is not found", "",
                        "ModuleNotFoundError: No module named 'java'"),
                Arguments.of("a C function is missing", fixtures("stub_no_set_jvm", "stubs"),
                        "ImportError: java.pelsor does not export expected C function set_jvm"),
                Arguments.of("a holder type is too small", fixtures("stub_small_type", "stubs"),
                        "ValueError: java.pelsor.JNIRef size changed, may indicate binary incompatibility. "
                                + "Expected 32 from C header, got 24 from PyObject"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failedStarts")
    void moduleInitialisationFailureIsASimplePyException(String name, String path, String expected)
            throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), path);
        assertTrue(r.lines().contains("start failed: Traceback (most recent call last):"), r.output);
        assertTrue(r.output.contains("in init pelsor_java"), r.output);
        assertTrue(r.output.contains(expected), r.output);
    }

    // The bare ModuleNotFoundError leaves a new user guessing: the message
    // goes on to say where Python looked and what to give.
    @Test
    void aMissingPackageSaysWhatToSet() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.emptyMap(), "/nonexistent/modules");
        assertTrue(r.output.contains("ModuleNotFoundError: No module named 'java'\n"
                + "The Python path (\"/nonexistent/modules\") lacks the java package: give Python.start a path "
                + "that includes its directory (build/python in a build tree"), r.output);
        assertTrue(r.output.contains("or set PYTHONPATH"), r.output);
    }

    // The path is read once: another one later would silently be ignored,
    // and the modules on it not found.
    @Test
    void aSecondStartWithAnotherPathIsRefused() {
        Python py = TestPython.start();
        assertSame(py, Python.start(TestPython.path()));
        IllegalStateException other = assertThrows(IllegalStateException.class, () -> Python.start("/elsewhere"));
        assertEquals("Python has already started with the path \"" + TestPython.path()
                + "\"; it cannot start again with the path \"/elsewhere\": the path is read once, when the "
                + "interpreter starts", other.getMessage());
        IllegalStateException none = assertThrows(IllegalStateException.class, () -> Python.start(null));
        assertTrue(none.getMessage().endsWith("cannot start again with no path (the inherited PYTHONPATH): "
                + "the path is read once, when the interpreter starts"), none.getMessage());
        assertSame(py, Python.getInstance());
    }

    @Test
    void processTypeWithoutAnInterpreterIsRefused() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.singletonMap("PELSOR_PROCESS_TYPE", ""), "@test");
        assertTrue(r.lines().contains(
                "start failed: PELSOR_PROCESS_TYPE is set, but no Python interpreter runs in this process"),
                r.output);
    }

    @Test
    void redirectStreamsAppendsToPerProcessFiles(@TempDir Path home) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Collections.singletonMap("HOME", home.toString()), "@test",
                "redirect_probe");
        String pid = r.lines().stream().filter(l -> l.startsWith("pid=")).findFirst()
                .orElseThrow(() -> new AssertionError(r.output)).substring(4);
        String out = new String(Files.readAllBytes(home.resolve(pid + "-stdout.txt")), StandardCharsets.UTF_8);
        String err = new String(Files.readAllBytes(home.resolve(pid + "-stderr.txt")), StandardCharsets.UTF_8);
        String banner = "=== PID " + pid + " ===\n";
        assertTrue(out.startsWith(banner + "first\n" + banner + "second\n"), out);
        assertEquals(banner + banner + "to stderr\n", err);
    }

    @Test
    void aSecondStartOnlyInitialisesTheModuleAgain() throws Exception {
        TestPython.start();
        Method start = Python.class.getDeclaredMethod("startNative", Object.class, String.class);
        start.setAccessible(true);
        start.invoke(null, null, null);
        start.invoke(null, null, "ignored");
        Python.getInstance().getModule("pelsor_java");
    }
}
