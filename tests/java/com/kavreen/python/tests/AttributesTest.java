package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** A PyObject as the map of its attributes. */
class AttributesTest {
    private static Python py;
    private static PyObject module;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        module = py.getModule("obj_attributes");
    }

    private static PyObject fresh() {
        return module.callAttr("Sample");
    }

    private static void assertPyException(String expected, Executable body) {
        PyException e = assertThrows(PyException.class, body);
        assertTrue(e.getMessage().contains(expected), e.getMessage());
    }

    // object, name, containsKey, then what get gives: the start of the
    // value's repr, null for no value, or "!" and the error.
    static Stream<Arguments> lookups() {
        return Stream.of(
                Arguments.of("sample", "count", true, "3"),
                Arguments.of("sample", "greeting", true, "'hello'"),
                Arguments.of("sample", "method", true, "<bound method Sample.method of"),
                Arguments.of("sample", "missing", false, null),
                Arguments.of("sample", "raises_value_error", false, "!ValueError: property failed"),
                Arguments.of("sample", "raises_attribute_error", false, null),
                Arguments.of("items", "keys_item", false, null),
                Arguments.of("items", "count", false, null),
                Arguments.of("items", "keys", true, "<built-in method keys of dict object"),
                Arguments.of("module", "count", true, "3"),
                Arguments.of("module", "__class__", true, "<class 'module'>"),
                Arguments.of("module", "__repr__", true, "'own repr'"),
                Arguments.of("module", "lazy_x", true, "'lazy_x from __getattr__'"),
                Arguments.of("module", "missing", false, null),
                Arguments.of("module_subclass", "count", true, "'property'"));
    }

    @ParameterizedTest(name = "{0}.{1}")
    @MethodSource("lookups")
    void containsKeyAndGetReadAttributesNeverItems(String object, String name, boolean contained, String got) {
        PyObject obj = module.get(object);
        assertEquals(contained, obj.containsKey(name));
        if (got != null && got.startsWith("!")) {
            assertPyException(got.substring(1), () -> obj.get(name));
        } else if (got == null) {
            assertNull(obj.get(name));
        } else {
            String repr = obj.get(name).repr();
            assertTrue(repr.startsWith(got), repr);
        }
    }

    @Test
    void putGivesThePreviousValueAndSetsTheNewOne() {
        try (PyObject obj = fresh()) {
            assertNull(obj.put("added", 1));
            assertEquals(1, obj.get("added").toInt());
            assertEquals(3, obj.put("count", PyObject.fromJava(4)).toInt());
            assertEquals(4, obj.get("count").toInt());
            assertEquals("hello", obj.put("greeting", "own").toString());
            assertEquals("own", obj.get("greeting").toString());
            assertEquals("hello", module.get("Sample").get("greeting").toString());
            assertEquals(4, obj.put("count", (Object) null).toInt());
            assertTrue(obj.containsKey("count"));
            assertNull(obj.get("count"));
        }
    }

    static Stream<Arguments> refusedPuts() {
        return Stream.of(
                Arguments.of("a read-only property", "sample", "read_only",
                        TestPython.atLeast(11) ? "AttributeError: property 'read_only' of 'Sample' object has no setter"
                                               : "AttributeError: can't set attribute"),
                Arguments.of("a property that raises", "sample", "raises_value_error",
                        "ValueError: property failed"),
                Arguments.of("an item of a dict", "items", "keys_item",
                        "AttributeError: 'dict' object has no attribute 'keys_item'"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedPuts")
    void aRefusedPutChangesNothing(String name, String object, String attribute, String expected) {
        PyObject obj = module.get(object);
        String before = obj.callAttr("__dir__").repr();
        assertPyException(expected, () -> obj.put(attribute, 5));
        assertEquals(before, obj.callAttr("__dir__").repr());
    }

    @Test
    void removeDeletesInstanceAttributesOnly() {
        try (PyObject obj = fresh()) {
            assertNull(obj.remove("missing"));
            assertEquals(3, obj.remove("count").toInt());
            assertFalse(obj.containsKey("count"));
            assertNull(obj.remove("count"));
            assertPyException(TestPython.atLeast(11) ? "AttributeError: 'Sample' object has no attribute 'method'"
                                                     : "AttributeError: method",
                    () -> obj.remove("method"));
            assertPyException("ValueError: property failed", () -> obj.remove("raises_value_error"));
            assertTrue(obj.containsKey("method"));
            assertTrue(module.get("Sample").containsKey("method"));
        }
    }

    static Stream<String> dirObjects() {
        return Stream.of("sample", "plain", "items", "Sample");
    }

    @ParameterizedTest
    @MethodSource("dirObjects")
    void dirIsPythonsDir(String object) {
        PyObject obj = module.get(object);
        PyObject python = py.getBuiltins().callAttr("dir", obj);
        assertEquals(PyObject.fromJava("\n").callAttr("join", python).toString(), String.join("\n", obj.dir()));
        assertEquals(new HashSet<>(obj.dir()), obj.keySet());
        assertEquals(obj.dir().size(), obj.size());
    }

    @Test
    void theMapViewsReadAndWriteAttributes() {
        try (PyObject obj = fresh()) {
            Set<String> seen = new HashSet<>();
            for (Map.Entry<String, PyObject> e : obj.entrySet()) {
                if (e.getKey().equals("count")) {
                    assertEquals(3, e.getValue().toInt());
                    assertEquals(3, e.setValue(PyObject.fromJava(9)).toInt());
                }
                seen.add(e.getKey());
            }
            assertEquals(obj.keySet(), seen);
            assertEquals(9, obj.get("count").toInt());
            assertTrue(obj.keySet().remove("count"));
            assertFalse(obj.containsKey("count"));
        }
        try (PyObject plain = module.callAttr("Plain")) {
            assertFalse(plain.containsValue(PyObject.fromJava("own")));
            plain.put("mine", "own");
            assertTrue(plain.containsValue(PyObject.fromJava("own")));
        }
    }

    static Stream<Arguments> badKeys() {
        PyObject obj = module.get("sample");
        return Stream.of(
                Arguments.of(NullPointerException.class, (Executable) () -> obj.get(null)),
                Arguments.of(NullPointerException.class, (Executable) () -> obj.containsKey(null)),
                Arguments.of(NullPointerException.class, (Executable) () -> obj.put(null, 1)),
                Arguments.of(NullPointerException.class, (Executable) () -> obj.remove(null)),
                Arguments.of(ClassCastException.class, (Executable) () -> obj.get(1)),
                Arguments.of(ClassCastException.class, (Executable) () -> obj.remove(new Object())),
                Arguments.of(UnsupportedOperationException.class, (Executable) obj::clear));
    }

    @ParameterizedTest
    @MethodSource("badKeys")
    void badKeysAreRefusedInJava(Class<? extends Throwable> expected, Executable body) {
        assertThrows(expected, body);
    }
}
