package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyObject;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A call from Java converts its argument array straight from Java while the
 * module global {@code java} of pelsor_java is the package's own; rebound,
 * the documented steps run. Both give the same results and errors.
 */
class CallPathsTest {
    private static PyObject paths;
    private static PyObject record;
    // A builtin function, which takes its keywords in a dictionary.
    private static PyObject builtin;

    @BeforeAll
    static void start() {
        paths = TestPython.start().getModule("call_paths");
        record = paths.get("record");
        builtin = TestPython.start().getBuiltins().get("dict");
    }

    private static Map<String, Object[]> arrays() {
        Map<String, Object[]> a = new LinkedHashMap<>();
        a.put("null array", null);
        a.put("empty", new Object[0]);
        a.put("a null element", new Object[] {null});
        a.put("boxed primitives and strings", new Object[] {1, "two", 3.5, true, 'c', (short) 4, (byte) 5, 7L,
            1.5f, Long.MAX_VALUE, "", "a\uD800b\uD83D\uDE00"});
        a.put("boxes at their limits", new Object[] {Integer.MIN_VALUE, Integer.MAX_VALUE, Long.MIN_VALUE,
            (byte) -128, (short) -32768, Character.MAX_VALUE, '\uD800', '\0', false});
        a.put("floating boxes at their limits", new Object[] {Float.NaN, Float.NEGATIVE_INFINITY, -0.0f,
            Float.MIN_VALUE, Float.MAX_VALUE, Double.NaN, -0.0, Double.MIN_VALUE, Double.MAX_VALUE, 0.1f});
        a.put("strings of every width", new Object[] {"\u00e9t\u00e9", "\u20acuro", "\uD83D\uDE00",
            "lone \uDC00 low", "high \uD800", "a\0b", "\0", String.join("", Collections.nCopies(300, "x")),
            String.join("", Collections.nCopies(70_000, "\u20ac"))});
        Object[] sixteen = new Object[16];
        for (int i = 0; i < sixteen.length; i++) {
            sixteen[i] = i % 2 == 0 ? (Object) (i * 1.5) : "s" + i;
        }
        a.put("16 boxes and strings", sixteen);
        a.put("numbers of other classes", new Object[] {new java.math.BigInteger("123456789012345678901234567890"),
            new java.util.concurrent.atomic.AtomicInteger(3), 4});
        a.put("boxes and strings around keywords", new Object[] {1, "s", 2.5, new Kwarg("k", 'c'),
            new Kwarg("j", 7L)});
        a.put("a string after a keyword", new Object[] {1, new Kwarg("k", 1), "s"});
        a.put("keywords holding boxes and strings", new Object[] {new Kwarg("z", false), new Kwarg("b", (byte) -128),
            new Kwarg("c", '\uD800'), new Kwarg("s", (short) 32767), new Kwarg("i", Integer.MIN_VALUE),
            new Kwarg("j", Long.MAX_VALUE), new Kwarg("f", Float.NaN), new Kwarg("d", -0.0),
            new Kwarg("t", "\u20acuro \uD83D\uDE00"), new Kwarg("e", ""), new Kwarg("n", null)});
        // The last argument whose kind Java passes, and the first beyond.
        for (int n : new int[] {12, 13}) {
            Object[] mixed = new Object[n];
            for (int i = 0; i < n; i++) {
                mixed[i] = i < n / 2 ? (Object) (i % 2 == 0 ? i : "s" + i)
                        : new Kwarg("k" + i, i % 3 == 0 ? (Object) (i * 0.5) : i % 3 == 1 ? "v" + i : (Object) (long) i);
            }
            a.put(n + " boxes, strings and keywords", mixed);
        }
        a.put("Java objects and arrays", new Object[] {new ArrayList<>(Arrays.asList(1, 2)), new int[] {1, 2},
            new String[] {"x"}, Object.class});
        a.put("a PyObject", new Object[] {PyObject.fromJava(41), PyObject.fromJava("s")});
        a.put("keywords only", new Object[] {new Kwarg("b", 2), new Kwarg("a", null)});
        a.put("positional then keywords", new Object[] {1, new Kwarg("k", "v"), new Kwarg("p", PyObject.fromJava(3))});
        a.put("a Kwarg held by a PyObject", new Object[] {1, PyObject.fromJava(new Kwarg("k", 2))});
        a.put("a Kwarg inside a Kwarg", new Object[] {new Kwarg("outer", new Kwarg("inner", 1))});
        a.put("positional after a keyword", new Object[] {new Kwarg("k", 1), 2});
        a.put("positional after a Kwarg in a PyObject", new Object[] {PyObject.fromJava(new Kwarg("k", 1)), 2});
        a.put("a repeated keyword", new Object[] {new Kwarg("k", 1), new Kwarg("j", 2), new Kwarg("k", 3)});
        // Keys of several characters, each made here: Python keeps one string
        // for a single character, not for these, so only their values match.
        String key = new String("keyword");
        String same = new String("keyword");
        a.put("a long keyword repeated", new Object[] {new Kwarg(key, 1), new Kwarg("j", 2), new Kwarg(same, 3)});
        a.put("a long keyword repeated through a PyObject", new Object[] {new Kwarg(key, 1),
            PyObject.fromJava(new Kwarg(same, 2))});
        // Past the keywords a call keeps without a dictionary, and a key
        // repeated on either side of that limit.
        Object[] nine = new Object[9];
        for (int i = 0; i < nine.length; i++) {
            nine[i] = new Kwarg("k" + i, i);
        }
        a.put("nine keywords", nine);
        Object[] ninthRepeats = Arrays.copyOf(nine, 10);
        ninthRepeats[9] = new Kwarg("k0", 0);
        a.put("a keyword repeated after eight", ninthRepeats);
        a.put("a keyword repeated through a PyObject", new Object[] {new Kwarg("k", 1),
            PyObject.fromJava(new Kwarg("k", 2))});
        Object[] many = new Object[600];
        for (int i = 0; i < many.length; i++) {
            many[i] = i % 3 == 0 ? (Object) i : i % 3 == 1 ? "s" + i : (Object) (double) i;
        }
        a.put("600 elements", many);
        return a;
    }

    // Lone arguments, which the one-argument calls take on their own.
    private static Map<String, Object> singles() {
        Map<String, Object> a = new LinkedHashMap<>();
        a.put("null", null);
        a.put("a string", "abcdefghij");
        a.put("an empty string", "");
        a.put("a string of every width", "\u00e9t\u00e9 \u20acuro \uD83D\uDE00");
        a.put("lone surrogates", "lone \uDC00 low, high \uD800");
        a.put("a NUL", "a\0b");
        a.put("300 characters", String.join("", Collections.nCopies(300, "x")));
        a.put("70,000 characters", String.join("", Collections.nCopies(70_000, "\u20ac")));
        a.put("an int", Integer.MIN_VALUE);
        a.put("a long", Long.MAX_VALUE);
        a.put("a byte", (byte) -128);
        a.put("a short", (short) -32768);
        a.put("a char", Character.MAX_VALUE);
        a.put("a lone surrogate char", '\uD800');
        a.put("a boolean", false);
        a.put("a float", Float.NaN);
        a.put("a double", -0.0);
        a.put("a Kwarg", new Kwarg("k", "v"));
        a.put("a PyObject", PyObject.fromJava(41));
        a.put("a BigInteger", new java.math.BigInteger("123456789012345678901234567890"));
        a.put("a Java object", new ArrayList<>(Arrays.asList(1, 2)));
        return a;
    }

    // The outcome of a typed call: its value, or its exception's class and
    // message.
    private static String typed(java.util.function.Supplier<Object> call) {
        try {
            return String.valueOf(call.get());
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    // The result of a call, or its exception's class and message.
    private static String outcome(Function<Object[], PyObject> call, Object[] args) {
        try (PyObject r = call.apply(args)) {
            return String.valueOf(r);
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    private static Map<String, String> outcomes() {
        Map<String, String> out = new LinkedHashMap<>();
        for (Map.Entry<String, Object[]> e : arrays().entrySet()) {
            out.put(e.getKey() + " (call)", outcome(record::call, e.getValue()));
            out.put(e.getKey() + " (callAttr)", outcome(a -> paths.callAttr("record", a), e.getValue()));
            out.put(e.getKey() + " (a callable object)", outcome(a -> paths.callAttr("recorder", a), e.getValue()));
            out.put(e.getKey() + " (a class)", outcome(a -> paths.callAttr("Recorded", a), e.getValue()));
            out.put(e.getKey() + " (a builtin)", outcome(builtin::call, e.getValue()));
            out.put(e.getKey() + " (typed)", outcome(a -> PyObject.fromJava(paths.callAttrAs("record", String.class,
                    a)), e.getValue()));
        }
        for (Map.Entry<String, Object> e : singles().entrySet()) {
            Object arg = e.getValue();
            Object[] array = {arg};
            String key = e.getKey() + " alone ";
            out.put(key + "(callAttrAs)", typed(() -> paths.callAttrAs("record", String.class, arg)));
            out.put(key + "(callAttrAs, an array)", typed(() -> paths.callAttrAs("record", String.class, array)));
            out.put(key + "(callAs)", typed(() -> record.callAs(String.class, arg)));
            out.put(key + "(callAs, an array)", typed(() -> record.callAs(String.class, array)));
            out.put(key + "(as an Object)", typed(() -> paths.callAttrAs("record", Object.class, arg)));
            out.put(key + "(as an Object, an array)", typed(() -> paths.callAttrAs("record", Object.class, array)));
            out.put(key + "(as an int)", typed(() -> paths.callAttrAs("width", int.class, arg)));
            out.put(key + "(as an int, an array)", typed(() -> paths.callAttrAs("width", int.class, array)));
            out.put(key + "(a builtin)", typed(() -> builtin.callAs(String.class, arg)));
            out.put(key + "(a builtin, an array)", typed(() -> builtin.callAs(String.class, array)));
        }
        out.put("the callee raises", outcome(a -> paths.callAttr("fail", a), new Object[] {"boom"}));
        return out;
    }

    private static List<String> names(String table) {
        return Arrays.asList(paths.callAttrAs("names", String.class, table).split("\n"));
    }

    @Test
    void everyEquivalentRebindingGivesWhatTheDirectPathGives() {
        Map<String, String> direct = outcomes();
        assertEquals("((41, 's'), [])", direct.get("a PyObject (call)"));
        assertEquals("((1,), [('k', 'v'), ('p', 3)])", direct.get("positional then keywords (a class)"));
        assertEquals("((1,), [('k', 2)])", direct.get("a Kwarg held by a PyObject (call)"));
        assertEquals("com.kavreen.python.PyException: SyntaxError: keyword argument repeated: 'k'",
                direct.get("a repeated keyword (callAttr)"));
        assertEquals("{'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7, 'k8': 8}",
                direct.get("nine keywords (a builtin)"));
        assertEquals("com.kavreen.python.PyException: SyntaxError: keyword argument repeated: 'k0'",
                direct.get("a keyword repeated after eight (callAttr)"));
        assertEquals("com.kavreen.python.PyException: SyntaxError: keyword argument repeated: 'k'",
                direct.get("a keyword repeated through a PyObject (call)"));
        for (String call : new String[] {"call", "callAttr", "a callable object", "a class", "a builtin"}) {
            for (String name : new String[] {"a long keyword repeated", "a long keyword repeated through a PyObject"}) {
                assertEquals("com.kavreen.python.PyException: SyntaxError: keyword argument repeated: 'keyword'",
                        direct.get(name + " (" + call + ")"), name + " (" + call + ")");
            }
        }
        for (String key : direct.keySet()) {
            if (key.endsWith(", an array)")) {
                String alone = key.replace(", an array)", ")");
                assertEquals(direct.get(key), direct.get(alone), alone);
            }
        }
        assertEquals("(('abcdefghij',), [])", direct.get("a string alone (callAttrAs)"));
        assertEquals("28", direct.get("a long alone (as an int)"));
        for (String name : names("equivalent")) {
            paths.callAttr("rebind", name);
            Map<String, String> described;
            try {
                described = outcomes();
            } finally {
                paths.get("restored");
            }
            for (String key : direct.keySet()) {
                assertEquals(direct.get(key), described.get(key), name + ": " + key);
            }
        }
    }

    @Test
    void aRebindingThatChangesTheStepsIsFollowed() {
        Object[] args = {1, new Kwarg("k", 2)};
        String direct = outcome(record::call, args);
        assertEquals("((1,), [('k', 2)])", direct);
        Map<String, String> expected = new LinkedHashMap<>();
        expected.put("jarray gives a view of its own", "((42, 'view'), [])");
        // Without `java` the Java exception itself is made the simple way,
        // its message the whole traceback.
        expected.put("no java at all", "com.kavreen.python.PyException: Traceback");
        for (String name : names("different")) {
            paths.callAttr("rebind", name);
            String seen;
            try {
                seen = outcome(record::call, args);
            } finally {
                paths.get("restored");
            }
            assertNotEquals(direct, seen, name);
            if (expected.containsKey(name)) {
                assertEquals(true, seen.startsWith(expected.get(name)), name + ": " + seen);
                assertEquals(name.equals("no java at all"), seen.contains("NameError: name 'java' is not defined"),
                        name + ": " + seen);
            } else {
                // The Kwarg passes positionally, as the proxy of a Java object.
                assertEquals(true, seen.startsWith("((1, <"), name + ": " + seen);
            }
        }
        assertEquals(direct, outcome(record::call, args));
    }

    // What Java saw of an element may no longer be what the array holds
    // when the native side reads it: another thread may have swapped it.
    // Each call must then give one of the outcomes of the values the
    // element held, never hand a String's conversion something else.
    @Test
    void anArraySwappedDuringTheCallGivesAnOutcomeOfOneOfItsValues() throws Exception {
        PyObject held = PyObject.fromJava(41);
        Object[] values = {"text", 7, new Kwarg("k", "v"), new Kwarg("k", 8), null, 2.5, held,
            new Kwarg("k", held)};
        Map<String, Object> valid = new LinkedHashMap<>();
        for (Object v : values) {
            valid.put(paths.callAttrAs("record", String.class, 1, v), v);
        }
        Object[] shared = {1, values[0]};
        java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        Thread swapper = new Thread(() -> {
            for (int i = 0; !done.get(); i++) {
                shared[1] = values[i % values.length];
            }
        });
        swapper.start();
        try {
            for (int i = 0; i < 200_000; i++) {
                String seen = i % 2 == 0 ? paths.callAttrAs("record", String.class, shared)
                        : paths.callAttr("record", shared).toString();
                assertEquals(true, valid.containsKey(seen), seen);
            }
        } finally {
            done.set(true);
            swapper.join();
        }
    }
}
