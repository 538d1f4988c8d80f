package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.ConcurrentModificationException;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Values that cross in blocks: the plain copies of containers and the typed
 * views give what converting each item on its own gives, and the views'
 * iterators keep the semantics of stepping one item at a time.
 */
class ItemBlocksTest {
    private static Python py;
    private static PyObject data;

    @BeforeAll
    static void start() {
        py = TestPython.start();
        data = py.getModule("item_blocks");
    }

    static Stream<String> values() {
        List<String> names = new ArrayList<>();
        for (PyObject name : data.get("VALUES").asIterable()) {
            names.add(name.toString());
        }
        return names.stream();
    }

    private static PyObject value(String name) {
        return data.callAttr("value", name);
    }

    // Every item of the container seen as a PyObject, in iteration order.
    private static List<PyObject> items(PyObject container) {
        List<PyObject> items = new ArrayList<>();
        container.asIterable().forEach(items::add);
        return items;
    }

    // An item converted on its own, as the typed views convert it; a
    // failure stands as its class and message.
    private static Object convert(PyObject item, Class<?> klass) {
        try {
            return item == null ? null : klass == Object.class ? item.toPlainJava() : item.toJava(klass);
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    private static void assertSameValue(Object expected, Object actual, String where) {
        if (expected == null || actual == null) {
            assertSame(expected, actual, where);
            return;
        }
        assertSame(expected.getClass(), actual.getClass(), where);
        if (expected instanceof PyObject) {
            assertEquals(expected, actual, where);
        } else if (expected instanceof Collection) {
            Iterator<?> e = ((Collection<?>) expected).iterator();
            Iterator<?> a = ((Collection<?>) actual).iterator();
            for (int i = 0; e.hasNext(); i++) {
                assertTrue(a.hasNext(), where + ": fewer items");
                assertSameValue(e.next(), a.next(), where + "[" + i + "]");
            }
            assertFalse(a.hasNext(), where + ": more items");
        } else if (expected instanceof Map) {
            assertSameValue(new ArrayList<>(((Map<?, ?>) expected).keySet()),
                    new ArrayList<>(((Map<?, ?>) actual).keySet()), where + " keys");
            assertSameValue(new ArrayList<>(((Map<?, ?>) expected).values()),
                    new ArrayList<>(((Map<?, ?>) actual).values()), where + " values");
        } else if (expected instanceof byte[]) {
            assertArrayEquals((byte[]) expected, (byte[]) actual, where);
        } else {
            assertEquals(expected, actual, where);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("values")
    void aContainerCopiesAsItsItemsDoOneByOne(String name) {
        PyObject container = value(name);
        Collection<Object> expected = new ArrayList<>();
        for (PyObject item : items(container)) {
            expected.add(item == null ? null : item.toPlainJava());
        }
        Collection<?> copy = (Collection<?>) container.toPlainJava();
        assertSameValue(expected, new ArrayList<>(copy), name);
        assertEquals(name.equals("set") ? "java.util.LinkedHashSet" : "java.util.ArrayList",
                copy.getClass().getName(), name);
    }

    static Stream<String> dicts() {
        return data.get("DICTS").asMap(String.class, Object.class).keySet().stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("dicts")
    void aDictCopiesAsItsEntriesDoOneByOne(String name) {
        PyObject dict = data.callAttr("dict_value", name);
        Map<Object, Object> expected = new LinkedHashMap<>();
        for (Map.Entry<PyObject, PyObject> e : dict.asMap().entrySet()) {
            expected.put(e.getKey() == null ? null : e.getKey().toPlainJava(),
                    e.getValue() == null ? null : e.getValue().toPlainJava());
        }
        Object copy = dict.toPlainJava();
        assertSame(LinkedHashMap.class, copy.getClass(), name);
        assertSameValue(expected, copy, name);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("values")
    void typedViewsGiveWhatEachItemConvertsTo(String name) {
        PyObject container = value(name);
        boolean isSet = name.equals("set");
        List<PyObject> items = items(container);
        for (Class<?> klass : Arrays.asList(Object.class, Long.class, Double.class, String.class, Integer.class,
                Boolean.class, BigInteger.class, long.class, byte[].class)) {
            List<Object> expected = new ArrayList<>();
            for (PyObject item : items) {
                expected.add(convert(item, klass));
            }
            List<Object> actual = new ArrayList<>();
            Iterator<?> it = isSet ? container.asSet(klass).iterator() : container.asList(klass).iterator();
            while (it.hasNext()) {
                try {
                    actual.add(it.next());
                } catch (RuntimeException e) {
                    actual.add(e.getClass().getName() + ": " + e.getMessage());
                }
            }
            assertSameValue(expected, actual, name + " as " + klass.getSimpleName());
        }
    }

    @Test
    void typedMapViewsGiveWhatEachItemConvertsTo() {
        PyObject dict = py.eval("{'a': 1, 'b': 2**70, 'c': None, 'd': 'x', 'e': [2.5], 'f': -0.0}");
        for (Class<?> klass : Arrays.asList(Object.class, Long.class, String.class, Double.class)) {
            List<Object> expected = new ArrayList<>();
            for (Map.Entry<PyObject, PyObject> e : dict.asMap().entrySet()) {
                expected.add(convert(e.getValue(), klass));
            }
            Map<String, ?> typed = dict.asMap(String.class, klass);
            List<Object> actual = new ArrayList<>();
            Iterator<? extends Map.Entry<String, ?>> it = typed.entrySet().iterator();
            while (it.hasNext()) {
                try {
                    actual.add(it.next().getValue());
                } catch (RuntimeException e) {
                    actual.add(e.getClass().getName() + ": " + e.getMessage());
                }
            }
            assertSameValue(expected, actual, "dict as " + klass.getSimpleName());
            assertEquals(Arrays.asList("a", "b", "c", "d", "e", "f"), new ArrayList<>(typed.keySet()));
        }
    }

    // The first step reads one item, each further fetch twice as many as the
    // last, up to 64: a generator never runs more than a block ahead.
    @Test
    void aGeneratorIsConsumedOneBlockAtATime() {
        PyObject produced = data.get("produced");
        Iterator<PyObject> it = data.callAttr("counting", 300).asIterable().iterator();
        int fetched = 0;
        int block = 1;
        for (int i = 0; i < 300; i++) {
            assertTrue(it.hasNext());
            if (i == fetched) {
                fetched += block;
                block = Math.min(64, block * 2);
            }
            assertEquals(i, it.next().toInt());
            assertEquals(Math.min(fetched, 300), produced.asList().size(), "produced after item " + i);
        }
        assertFalse(it.hasNext());
    }

    private static List<String> pythonFrames(Throwable e) {
        List<String> frames = new ArrayList<>();
        for (StackTraceElement el : e.getStackTrace()) {
            if (el.getClassName().startsWith("<python>.")) {
                frames.add(el.getClassName() + "." + el.getMethodName());
            }
        }
        return frames;
    }

    // Items before the one that failed are given first, and the failure
    // comes where it was raised, with its Python frames: from hasNext() for
    // an item that could not be read, from next() for one that could not be
    // converted, after which the iteration goes on.
    @Test
    void anErrorMidBlockComesAtItsItem() {
        Iterator<PyObject> gen = data.callAttr("failing", 10).asIterable().iterator();
        for (int i = 0; i < 10; i++) {
            assertEquals(i, gen.next().toInt());
        }
        PyException raised = assertThrows(PyException.class, gen::hasNext);
        assertTrue(raised.getMessage().startsWith("ValueError: no item 10"), raised.getMessage());
        assertTrue(pythonFrames(raised).contains("<python>.item_blocks.failing"), pythonFrames(raised).toString());
        assertFalse(gen.hasNext(), "a generator that raised is exhausted");

        Iterator<PyObject> seq = data.callAttr("FailingSeq", 12, 9).asList().iterator();
        for (int i = 0; i < 9; i++) {
            assertEquals(i, seq.next().toInt());
        }
        for (int attempt = 0; attempt < 2; attempt++) {
            PyException e = assertThrows(PyException.class, seq::hasNext);
            assertTrue(e.getMessage().startsWith("KeyError: 'item 9'"), e.getMessage());
            assertTrue(pythonFrames(e).contains("<python>.item_blocks.__getitem__"), pythonFrames(e).toString());
        }

        Iterator<Long> typed = py.eval("[1, 2, 'x', 4, 2**64, 6]").asList(Long.class).iterator();
        assertEquals(Arrays.asList(1L, 2L), Arrays.asList(typed.next(), typed.next()));
        assertTrue(typed.hasNext());
        assertThrows(ClassCastException.class, typed::next);
        assertEquals(4L, typed.next());
        PyException overflow = assertThrows(PyException.class, typed::next);
        assertTrue(overflow.getMessage().startsWith("OverflowError"), overflow.getMessage());
        assertEquals(6L, typed.next());
        assertFalse(typed.hasNext());
    }

    // A list changed during the iteration, read by index as a Python list
    // iterator reads it.
    @Test
    void aListChangedDuringIterationIsReadByIndex() {
        PyObject obj = py.eval("list(range(8))");
        List<PyObject> view = obj.asList();
        Iterator<PyObject> it = view.iterator();
        List<String> seen = new ArrayList<>();
        seen.add(it.next().toString());
        obj.callAttr("__setitem__", 1, "python");
        seen.add(it.next().toString());
        seen.add(it.next().toString());
        seen.add(it.next().toString());
        view.set(4, PyObject.fromJava("view"));
        seen.add(it.next().toString());
        view.add(0, PyObject.fromJava("front"));
        seen.add(it.next().toString());
        obj.callAttr("append", "end");
        while (it.hasNext()) {
            seen.add(it.next().toString());
        }
        assertEquals(Arrays.asList("0", "python", "2", "3", "view", "view", "5", "6", "7", "end"), seen);
    }

    // What Python code run between two steps puts ahead of the cursor is
    // what the next step gives, as for a Python loop over the list.
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"asList", "asList(String.class)", "asIterable"})
    void itemsReplacedAheadOfTheCursorShowAtTheirStep(String view) {
        PyObject obj = py.eval("list(map(str, range(6)))");
        Iterable<?> items = view.equals("asList") ? obj.asList()
                : view.equals("asIterable") ? obj.asIterable() : obj.asList(String.class);
        List<String> seen = new ArrayList<>();
        for (Object item : items) {
            seen.add(item.toString());
            obj.callAttr("__setitem__", seen.size() % 6, "new" + seen.size());
        }
        assertEquals(Arrays.asList("0", "new1", "new2", "new3", "new4", "new5"), seen);
    }

    @Test
    void aDictGrownDuringIterationFailsAtTheNextStep() {
        PyObject obj = py.eval("dict.fromkeys(range(4))");
        Iterator<PyObject> it = obj.asIterable().iterator();
        assertEquals(0, it.next().toInt());
        assertEquals(1, it.next().toInt());
        obj.callAttr("__setitem__", "grown", 1);
        assertThrows(ConcurrentModificationException.class, it::next);
    }
}
