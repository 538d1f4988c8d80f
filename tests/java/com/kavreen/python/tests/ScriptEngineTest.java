package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.StringReader;
import java.io.StringWriter;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import javax.script.Bindings;
import javax.script.Compilable;
import javax.script.CompiledScript;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptEngineManager;
import javax.script.ScriptException;
import javax.script.SimpleBindings;
import javax.script.SimpleScriptContext;
import java.io.FileNotFoundException;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The Python engine through javax.script alone. */
class ScriptEngineTest {
    private static ScriptEngineManager manager;

    /** What the tests ask of Python through their interface. */
    public interface Greeter {
        String greet(String name);

        int add(int a, int b);
    }

    /** A method of Python's str. */
    public interface Upper {
        String upper();
    }

    @BeforeAll
    static void findTheEngine() {
        // The engine starts Python with this path unless it has started.
        String build = System.getProperty("pelsor.build");
        String source = System.getProperty("pelsor.source");
        System.setProperty("pelsor.python.path", String.join(File.pathSeparator,
                build + "/python", source + "/tests/python", source + "/tests/fixtures"));
        manager = new ScriptEngineManager();
    }

    private static ScriptEngine engine() {
        return manager.getEngineByName("python");
    }

    @Test
    void theEngineIsFoundByNameExtensionAndMimeType() {
        ScriptEngine byName = engine();
        assertNotNull(byName);
        ScriptEngineFactory factory = byName.getFactory();
        assertSame(factory.getClass(), manager.getEngineByExtension("py").getFactory().getClass());
        assertSame(factory.getClass(), manager.getEngineByMimeType("text/x-python").getFactory().getClass());
        assertEquals("MULTITHREADED", factory.getParameter("THREADING"));
        assertEquals("python", factory.getLanguageName());
        assertTrue(factory.getLanguageVersion().startsWith("3."), factory.getLanguageVersion());
        assertTrue(factory.getNames().contains("python"));
        assertEquals("obj.m(a, b)", factory.getMethodCallSyntax("obj", "m", "a", "b"));
    }

    @Test
    void evalReturnsPlainJavaValues() throws ScriptException {
        ScriptEngine e = engine();
        assertEquals(3L, e.eval("1 + 2"));
        assertEquals(Collections.singletonMap("a", Arrays.asList(1L, "b")), e.eval("{'a': [1, 'b']}"));
        assertEquals(6L, e.eval("a = 2\nb = 3\na * b"));
        assertNull(e.eval("c = 1"));
        assertEquals("x", e.eval(new StringReader("'x'")));
    }

    @Test
    void bindingsAreTheScriptsGlobals() throws ScriptException {
        ScriptEngine e = engine();
        e.put("x", 5);
        e.put("items", Arrays.asList(1, 2, 3));
        assertEquals(10L, e.eval("x * 2"));
        assertEquals(3L, e.eval("items.size()"));
        e.eval("y = 'set by the script'\nz = [x, x]");
        assertEquals("set by the script", e.get("y"));
        assertEquals(Arrays.asList(5L, 5L), e.get("z"));
        Bindings scope = e.getBindings(ScriptContext.ENGINE_SCOPE);
        assertTrue(scope.containsKey("y"));
        assertTrue(scope.keySet().containsAll(Arrays.asList("x", "y", "z")));
        scope.remove("y");
        assertThrows(ScriptException.class, () -> e.eval("y"));
        manager.put("shared_global", 7);
        assertEquals(8L, e.eval("shared_global + 1"));
        assertEquals(8L, e.eval("def f():\n    return shared_global + 1\nf()"));
        e.put("shared_global", 1);
        assertEquals(2L, e.eval("shared_global + 1"));
        Bindings plain = new SimpleBindings();
        plain.put("w", 1);
        assertEquals(2L, e.eval("v = w + 1\nv", plain));
        assertEquals(2L, plain.get("v"));
        Bindings fresh = e.createBindings();
        fresh.put("w", 10);
        assertEquals(11L, e.eval("w + 1", fresh));
    }

    @Test
    void printGoesToTheContextsWriters() throws ScriptException {
        ScriptEngine e = engine();
        ScriptContext ctx = new SimpleScriptContext();
        ctx.setBindings(e.createBindings(), ScriptContext.ENGINE_SCOPE);
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        ctx.setWriter(out);
        ctx.setErrorWriter(err);
        e.eval("import sys\nprint('hello', 42)\nprint('oops', file=sys.stderr)\nsys.stdout.write('more')", ctx);
        assertEquals("hello 42\nmore", out.toString().replace(System.lineSeparator(), "\n"));
        assertEquals("oops\n", err.toString());
    }

    @Test
    void errorsAreScriptExceptionsWithTheirPlace() throws ScriptException {
        ScriptEngine e = engine();
        e.getContext().setAttribute(ScriptEngine.FILENAME, "job.py", ScriptContext.ENGINE_SCOPE);
        ScriptException syntax = assertThrows(ScriptException.class, () -> e.eval("x = 1\ny = (1 +\n"));
        assertEquals("job.py", syntax.getFileName());
        assertEquals(2, syntax.getLineNumber());
        assertTrue(syntax.getColumnNumber() > 0);
        assertTrue(syntax.getMessage().startsWith("SyntaxError"), syntax.getMessage());
        ScriptException runtime = assertThrows(ScriptException.class,
                () -> e.eval("def f():\n    return 1 / 0\nf()"));
        assertEquals(2, runtime.getLineNumber());
        assertTrue(runtime.getMessage().startsWith("ZeroDivisionError: division by zero"), runtime.getMessage());
        assertTrue(runtime.getCause() instanceof RuntimeException);
        assertThrows(ScriptException.class, () -> e.eval("'\uD800'"));
        assertThrows(NullPointerException.class, () -> e.eval((String) null));
        assertThrows(NullPointerException.class, () -> e.put(null, 1));
        assertThrows(IllegalArgumentException.class, () -> e.put("", 1));
        Object object = e.eval("object()");
        ClassCastException key = assertThrows(ClassCastException.class,
                () -> e.getBindings(ScriptContext.ENGINE_SCOPE).get(object));
        assertEquals("keys are strings, not com.kavreen.python.PyObject", key.getMessage());
        assertEquals(1L, e.eval("1"));
    }

    @Test
    void functionsAndMethodsAreInvocable() throws ScriptException, NoSuchMethodException {
        ScriptEngine e = engine();
        e.eval("def greet(name):\n    return 'hello ' + name\n"
                + "def add(a, b):\n    return a + b\n"
                + "class Polite:\n    def greet(self, name):\n        return 'good day ' + name\n"
                + "    def add(self, a, b):\n        return a * b\n");
        Invocable inv = (Invocable) e;
        assertEquals("hello Ada", inv.invokeFunction("greet", "Ada"));
        assertEquals(5L, inv.invokeFunction("add", 2, 3));
        assertThrows(NoSuchMethodException.class, () -> inv.invokeFunction("missing"));
        Object polite = e.eval("Polite()");
        assertEquals("good day Ada", inv.invokeMethod(polite, "greet", "Ada"));
        assertThrows(NoSuchMethodException.class, () -> inv.invokeMethod(polite, "missing"));
        assertThrows(NoSuchMethodException.class, () -> inv.invokeMethod("not python", "greet"));
        assertThrows(IllegalArgumentException.class, () -> inv.invokeMethod(null, "greet"));
        Greeter functions = inv.getInterface(Greeter.class);
        assertEquals("hello Bo", functions.greet("Bo"));
        assertEquals(7, functions.add(3, 4));
        Greeter methods = inv.getInterface(polite, Greeter.class);
        assertEquals("good day Bo", methods.greet("Bo"));
        assertEquals(12, methods.add(3, 4));
        assertNull(inv.getInterface(Runnable.class));
        assertEquals("ABC", inv.getInterface("abc", Upper.class).upper());
        assertThrows(IllegalArgumentException.class, () -> inv.getInterface(null, Upper.class));
        ScriptException failing = assertThrows(ScriptException.class, () -> inv.invokeFunction("add", 1, "x"));
        assertTrue(failing.getMessage().startsWith("TypeError"), failing.getMessage());
    }

    @Test
    void aCompiledScriptRunsManyTimes() throws ScriptException {
        ScriptEngine e = engine();
        CompiledScript script = ((Compilable) e).compile("total = total + step\ntotal");
        e.put("total", 0);
        e.put("step", 2);
        for (int i = 1; i <= 5; i++) {
            assertEquals(2L * i, script.eval());
        }
        Bindings other = e.createBindings();
        other.put("total", 100);
        other.put("step", 1);
        assertEquals(101L, script.eval(other));
        assertThrows(ScriptException.class, () -> ((Compilable) e).compile("def ("));
    }

    @Test
    void fourThreadsEvaluateAtOnce() throws Exception {
        ScriptEngine e = engine();
        e.eval("def work(n):\n    return sum(i * i for i in range(n))\n");
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Callable<List<Object>>> tasks = IntStream.range(0, 4).mapToObj(t -> (Callable<List<Object>>) () -> {
                ScriptContext ctx = new SimpleScriptContext();
                ctx.setBindings(e.getBindings(ScriptContext.ENGINE_SCOPE), ScriptContext.ENGINE_SCOPE);
                StringWriter out = new StringWriter();
                ctx.setWriter(out);
                List<Object> results = new java.util.ArrayList<>();
                for (int i = 0; i < 50; i++) {
                    results.add(e.eval("print(" + t + ", end='')\nwork(" + (i + t) + ")", ctx));
                }
                results.add(out.toString());
                return results;
            }).collect(Collectors.toList());
            List<Future<List<Object>>> futures = pool.invokeAll(tasks);
            for (int t = 0; t < 4; t++) {
                List<Object> results = futures.get(t).get();
                for (int i = 0; i < 50; i++) {
                    long n = i + t;
                    assertEquals((n - 1) * n * (2 * n - 1) / 6, results.get(i));
                }
                assertEquals(String.join("", Collections.nCopies(50, String.valueOf(t))), results.get(50));
            }
        } finally {
            pool.shutdown();
        }
        Map<String, Object> scope = e.getBindings(ScriptContext.ENGINE_SCOPE);
        assertTrue(scope.containsKey("work"));
    }

    // What a script does through Java and Python, the lines numbered for the
    // cases below.
    private static final String JOB = "import java\n"
            + "def parse(text):\n"
            + "    return java.jclass('java.lang.Integer').parseInt(text)\n"
            + "def read(path):\n"
            + "    return java.jclass('java.io.FileInputStream')(path)\n"
            + "class Files:\n"
            + "    def read(self, path):\n"
            + "        return read(path)\n"
            + "    @property\n"
            + "    def broken(self):\n"
            + "        raise ValueError('no such drive')\n";

    /** One use of an engine that has run JOB as job.py. */
    interface Use {
        Object run(ScriptEngine e, Invocable inv) throws Exception;
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("eval, a Java exception from a function", (Use) (e, inv) -> e.eval("parse('zz')"),
                        NumberFormatException.class, 3),
                Arguments.of("eval, a checked Java exception at the top level",
                        (Use) (e, inv) -> e.eval("x = 1\n\njava.jclass('java.io.FileInputStream')('/nonexistent/x')"),
                        FileNotFoundException.class, 3),
                Arguments.of("eval, a Python error", (Use) (e, inv) -> e.eval("open('/nonexistent/y')"),
                        com.kavreen.python.PyException.class, 1),
                Arguments.of("invokeFunction, a Java exception", (Use) (e, inv) -> inv.invokeFunction("parse", "zz"),
                        NumberFormatException.class, 3),
                Arguments.of("invokeMethod, a checked Java exception",
                        (Use) (e, inv) -> inv.invokeMethod(e.eval("Files()"), "read", "/nonexistent/z"),
                        FileNotFoundException.class, 5),
                Arguments.of("invokeMethod, a Python error",
                        (Use) (e, inv) -> inv.invokeMethod(e.eval("Files()"), "read", 5),
                        com.kavreen.python.PyException.class, 5),
                Arguments.of("invokeMethod, a lookup that raises",
                        (Use) (e, inv) -> inv.invokeMethod(e.eval("Files()"), "broken"),
                        com.kavreen.python.PyException.class, 11));
    }

    // The standard interface promises a ScriptException for whatever the
    // script throws, Java exceptions that went through Python included.
    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void everyFailureIsAScriptExceptionWithTheOriginalAsCause(String name, Use use, Class<?> cause, int line)
            throws ScriptException {
        ScriptEngine e = engine();
        e.getContext().setAttribute(ScriptEngine.FILENAME, "job.py", ScriptContext.ENGINE_SCOPE);
        e.eval(JOB);
        ScriptException se = assertThrows(ScriptException.class, () -> use.run(e, (Invocable) e));
        assertSame(cause, se.getCause().getClass(), se.toString());
        assertEquals("job.py", se.getFileName());
        assertEquals(line, se.getLineNumber(), se.toString());
        String type = cause == com.kavreen.python.PyException.class
                ? ((com.kavreen.python.PyException) se.getCause()).getPythonType() : cause.getName();
        assertTrue(se.getMessage().startsWith(type + ": "), se.getMessage());
    }

    static Stream<Arguments> receivers() {
        return Stream.of(
                Arguments.of("a String", (Function<ScriptEngine, Object>) e -> "abc", "upper",
                        new Object[0], "ABC"),
                Arguments.of("a Long", (Function<ScriptEngine, Object>) e -> 255L, "bit_length",
                        new Object[0], 8L),
                Arguments.of("a List copied from a list subclass", (Function<ScriptEngine, Object>) e -> eval(e,
                        "class Stack(list):\n    def top(self):\n        return self[-1]\ns = Stack([1, 2])\ns"),
                        "top", new Object[0], 2L),
                Arguments.of("a Map copied from a dict", (Function<ScriptEngine, Object>) e -> eval(e, "{'a': 1}"),
                        "get", new Object[] {"a"}, 1L),
                Arguments.of("a Set copied from a set", (Function<ScriptEngine, Object>) e -> eval(e, "{1, 2}"),
                        "issuperset", new Object[] {Arrays.asList(1L)}, true),
                // Longs: the int 2 meets the list's equals as a Long, as every
                // int meeting Object does.
                Arguments.of("a Java list of the caller's", (Function<ScriptEngine, Object>) e ->
                        new ArrayList<>(Arrays.asList(1L, 2L, 3L)), "count", new Object[] {2L}, 1L),
                Arguments.of("a Java set of the caller's", (Function<ScriptEngine, Object>) e ->
                        new HashSet<>(Arrays.asList("x")), "contains", new Object[] {"x"}, true));
    }

    private static Object eval(ScriptEngine e, String script) {
        try {
            return e.eval(script);
        } catch (ScriptException x) {
            throw new AssertionError(x);
        }
    }

    // invokeMethod reaches the Python object behind what the engine returned
    // converted, and the Python view of any other Java value.
    @ParameterizedTest(name = "{0}")
    @MethodSource("receivers")
    void invokeMethodTakesConvertedValues(String name, Function<ScriptEngine, Object> receiver, String method,
            Object[] args, Object expected) throws ScriptException, NoSuchMethodException {
        ScriptEngine e = engine();
        Object thiz = receiver.apply(e);
        assertEquals(expected, ((Invocable) e).invokeMethod(thiz, method, args));
        assertThrows(NoSuchMethodException.class, () -> ((Invocable) e).invokeMethod(thiz, "no_such_method"));
    }

    // The method of a copied container is that of the script's object: what
    // it changes, the script sees; the copy stays as it was returned.
    @Test
    void invokeMethodOnACopyChangesTheScriptsObject() throws ScriptException, NoSuchMethodException {
        ScriptEngine e = engine();
        Invocable inv = (Invocable) e;
        Object xs = e.eval("xs = [3, 1]\nxs");
        assertNull(inv.invokeMethod(xs, "append", 2));
        assertNull(inv.invokeMethod(e.get("xs"), "sort"));
        assertEquals(Arrays.asList(1L, 2L, 3L), e.eval("xs"));
        assertEquals(Arrays.asList(3L, 1L), xs);
        List<String> mine = new ArrayList<>(Arrays.asList("c", "a"));
        assertNull(inv.invokeMethod(mine, "append", "b"));
        assertEquals(Arrays.asList("c", "a", "b"), mine);
    }
}
