package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.ConcurrentModificationException;
import java.util.Iterator;
import java.util.List;
import java.util.ListIterator;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.Set;
import java.util.function.Supplier;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.stream.StreamSupport;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The items of Python containers through the Java collection views. */
class ItemsTest {
    private static PyObject data;
    private static PyObject builtins;

    @BeforeAll
    static void start() {
        Python py = TestPython.start();
        data = py.getModule("items_data");
        builtins = py.getBuiltins();
    }

    private static PyObject make(String name) {
        return data.callAttr("make", name);
    }

    private static Map<PyObject, PyObject> environ() {
        return data.get("os").get("environ").asMap();
    }

    private static String repr(PyObject o) {
        return o.repr();
    }

    private static List<String> texts(Iterable<PyObject> items) {
        return StreamSupport.stream(items.spliterator(), false).map(String::valueOf).collect(Collectors.toList());
    }

    // Python object, the interface asked for, and the items Java sees.
    static Stream<Arguments> views() {
        return Stream.of(
                Arguments.of("list", List.class, "[1, 2, 3]"),
                Arguments.of("tuple", List.class, "[1, 2, 3]"),
                Arguments.of("range", List.class, "[1, 2, 3]"),
                Arguments.of("str", List.class, "[a, b, c]"),
                Arguments.of("seq", List.class, "[1, 2, 3]"),
                Arguments.of("dict", Map.class, "{a=1, b=2, c=3}"),
                Arguments.of("ordered", Map.class, "{a=1, b=2, c=3}"),
                Arguments.of("mapping", Map.class, "{a=1, b=2, c=3}"),
                Arguments.of("proxy", Map.class, "{a=1, b=2, c=3}"),
                Arguments.of("set", Set.class, "[1, 2, 3]"),
                Arguments.of("frozenset", Set.class, "[1, 2, 3]"),
                Arguments.of("keys", Set.class, "[1, 2, 3]"),
                Arguments.of("list", Collection.class, "[1, 2, 3]"),
                Arguments.of("dict", Collection.class, "[a, b, c]"),
                Arguments.of("set", Collection.class, "[1, 2, 3]"),
                Arguments.of("list", Iterable.class, "[1, 2, 3]"),
                Arguments.of("gen", Iterable.class, "[0, 1, 2]"),
                Arguments.of("dict", Iterable.class, "[a, b, c]"));
    }

    @ParameterizedTest(name = "{0} as {1}")
    @MethodSource("views")
    void viewsShowTheItems(String name, Class<?> klass, String expected) {
        PyObject obj = make(name);
        Object view = obj.toJava(klass);
        assertTrue(klass.isInstance(view));
        if (view instanceof Map) {
            Map<?, ?> map = (Map<?, ?>) view;
            assertEquals(expected, map.toString());
            assertEquals(3, map.size());
            assertEquals("2", String.valueOf(map.get("b")));
            assertTrue(map.containsKey("c"));
            assertFalse(map.containsKey("z"));
            assertNull(map.get("z"));
        } else {
            @SuppressWarnings("unchecked")
            Iterable<PyObject> items = (Iterable<PyObject>) view;
            assertEquals(expected, texts(items).toString());
        }
        if (view instanceof List) {
            List<?> list = (List<?>) view;
            assertEquals(3, list.size());
            assertEquals(expected.substring(4, 5), String.valueOf(list.get(1)));
            assertEquals(2, list.indexOf(list.get(2)));
            assertEquals(2, list.lastIndexOf(list.get(2)));
            assertTrue(list.contains(list.get(0)));
            assertEquals(expected.substring(4, 5), String.valueOf(list.subList(1, 3).get(0)));
        }
        if (klass == Set.class) {
            assertTrue(((Set<?>) view).contains(2));
            assertFalse(((Set<?>) view).contains(9));
        }
    }

    @Test
    void plainJavaValuesFindPythonItems() {
        Map<PyObject, PyObject> map = make("dict").asMap();
        assertEquals(2, map.get("b").toInt());
        List<PyObject> list = make("list").asList();
        assertTrue(list.contains(3));
        assertEquals(1, list.indexOf(2));
        assertEquals(-1, list.indexOf("2"));
        assertTrue(make("set").asSet().contains(1));
        assertFalse(make("set").asSet().contains(1.5));
    }

    @Test
    void listChangesAreSeenOnBothSides() {
        PyObject obj = make("list");
        List<PyObject> list = obj.asList();
        list.add(PyObject.fromJava(4));
        list.add(0, PyObject.fromJava(0));
        assertEquals("3", String.valueOf(list.set(3, PyObject.fromJava("x"))));
        assertEquals("1", String.valueOf(list.remove(1)));
        assertTrue(list.remove(PyObject.fromJava(4)));
        assertEquals("[0, 2, 'x']", repr(obj));
        obj.callAttr("append", 5);
        assertEquals(4, list.size());
        assertEquals(5, list.get(3).toInt());
        ListIterator<PyObject> it = list.listIterator();
        it.next();
        it.remove();
        it.next();
        it.set(PyObject.fromJava(7));
        it.add(PyObject.fromJava(8));
        assertEquals("[7, 8, 'x', 5]", repr(obj));
        list.subList(1, 3).clear();
        assertEquals("[7, 5]", repr(obj));
        Iterator<PyObject> plain = list.iterator();
        plain.next();
        plain.remove();
        assertEquals(5, plain.next().toInt());
        assertFalse(plain.hasNext());
        assertEquals("[5]", repr(obj));
        list.clear();
        assertEquals("[]", repr(obj));
    }

    @Test
    void mapAndSetChangesAreSeenOnBothSides() {
        for (String name : new String[] {"dict", "ordered", "mapping"}) {
            PyObject obj = make(name);
            Map<PyObject, PyObject> map = obj.asMap();
            assertEquals(1, map.put(PyObject.fromJava("a"), PyObject.fromJava(10)).toInt(), name);
            assertNull(map.put(PyObject.fromJava("d"), PyObject.fromJava(4)), name);
            assertEquals(2, map.remove("b").toInt(), name);
            assertNull(map.remove("b"), name);
            assertNull(map.put(null, PyObject.fromJava(0)), name);
            assertTrue(map.containsKey(null), name);
            assertEquals(0, obj.callAttr("__getitem__", (Object) null).toInt(), name);
            map.remove(null);
            for (Map.Entry<PyObject, PyObject> e : map.entrySet()) {
                if (e.getKey().toString().equals("c")) {
                    e.setValue(PyObject.fromJava(30));
                }
            }
            map.keySet().removeIf(k -> k.toString().equals("d"));
            obj.callAttr("__setitem__", "e", 5);
            assertEquals("{a=10, c=30, e=5}", map.toString(), name);
            map.entrySet().removeIf(e -> e.getValue().toInt() > 20);
            assertEquals("[a, e]", texts(map.keySet()).toString(), name);
            map.clear();
            assertEquals(0, map.size(), name);
        }
        PyObject obj = make("set");
        Set<PyObject> set = obj.asSet();
        assertTrue(set.add(PyObject.fromJava(4)));
        assertFalse(set.add(PyObject.fromJava(4)));
        assertTrue(set.remove(1));
        assertFalse(set.remove(1));
        set.removeIf(e -> e.toInt() == 2);
        assertEquals("{3, 4}", repr(obj));
        obj.callAttr("add", 5);
        assertTrue(set.contains(5));
    }

    @Test
    void defaultdictDoesNotGrowFromGet() {
        PyObject obj = make("defaultdict");
        assertNull(obj.asMap().get("missing"));
        assertEquals(3, obj.asMap().size());
    }

    @Test
    void collectionsFollowJavaEquality() {
        assertEquals(make("list").asList(), make("tuple").asList());
        assertEquals(make("list").asList().hashCode(), make("range").asList().hashCode());
        assertEquals(make("dict").asMap(), make("ordered").asMap());
        assertEquals(make("dict").asMap().hashCode(), make("mapping").asMap().hashCode());
        assertEquals(make("set").asSet(), make("frozenset").asSet());
        assertEquals(make("set").asSet().hashCode(), make("keys").asSet().hashCode());
        assertFalse(make("list").asList().equals(make("str").asList()));
    }

    @Test
    void generatorsAreConsumedOneBlockAtATime() {
        PyObject gen = make("gen");
        Iterator<PyObject> it = gen.asIterable().iterator();
        assertEquals(0, it.next().toInt());
        assertEquals("[0]", repr(data.get("produced")));
        assertEquals(1, it.next().toInt());
        assertEquals("[0, 1, 2]", repr(data.get("produced")));
        assertEquals(2, it.next().toInt());
        assertFalse(it.hasNext());
        assertThrows(NoSuchElementException.class, it::next);
        assertFalse(gen.asIterable().iterator().hasNext(), "a generator iterates once");
        int n = 0;
        for (PyObject item : make("range").asIterable()) {
            try (PyObject i = item) {
                n += i.toInt();
            }
        }
        assertEquals(6, n);
    }

    private static Map<String, Object> abc(Object a, Object b, Object c) {
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("a", a);
        m.put("b", b);
        m.put("c", c);
        return m;
    }

    // A typed view, and the Java collection it must equal.
    static Stream<Arguments> typedViews() {
        return Stream.of(
                Arguments.of("list as Long", (Supplier<Object>) () -> make("list").asList(Long.class),
                        Arrays.asList(1L, 2L, 3L)),
                Arguments.of("tuple as Integer", (Supplier<Object>) () -> make("tuple").asList(Integer.class),
                        Arrays.asList(1, 2, 3)),
                Arguments.of("range as long", (Supplier<Object>) () -> make("range").asList(long.class),
                        Arrays.asList(1L, 2L, 3L)),
                Arguments.of("str as String", (Supplier<Object>) () -> make("str").asList(String.class),
                        Arrays.asList("a", "b", "c")),
                Arguments.of("seq as Object", (Supplier<Object>) () -> make("seq").asList(Object.class),
                        Arrays.asList(1L, 2L, 3L)),
                Arguments.of("nested lists as Object",
                        (Supplier<Object>) () -> builtins.callAttr("eval", "[[1, 'x'], (2.5,), None]")
                                .asList(Object.class),
                        Arrays.asList(Arrays.asList(1L, "x"), Collections.singletonList(2.5), null)),
                Arguments.of("dict as String to Long",
                        (Supplier<Object>) () -> make("dict").asMap(String.class, Long.class), abc(1L, 2L, 3L)),
                Arguments.of("mapping as String to Object",
                        (Supplier<Object>) () -> make("mapping").asMap(String.class, Object.class),
                        abc(1L, 2L, 3L)),
                Arguments.of("set as Long", (Supplier<Object>) () -> make("set").asSet(Long.class),
                        new HashSet<>(Arrays.asList(1L, 2L, 3L))),
                Arguments.of("dict keys as Long", (Supplier<Object>) () -> make("keys").asSet(Long.class),
                        new HashSet<>(Arrays.asList(1L, 2L, 3L))));
    }

    // Java's collections compare by their own elements' equals, so only
    // converted elements make equality hold in both directions.
    @ParameterizedTest(name = "{0}")
    @MethodSource("typedViews")
    void typedViewsEqualJavaCollectionsBothWays(String name, Supplier<Object> view, Object expected) {
        Object v = view.get();
        assertEquals(expected, v);
        assertEquals(v, expected);
        assertEquals(expected.hashCode(), v.hashCode());
        assertEquals(expected.toString(), v.toString());
    }

    @Test
    void typedViewsChangePythonAsJavaCollectionsDo() {
        PyObject list = builtins.callAttr("eval", "[3, 1, 2]");
        List<Long> longs = list.asList(Long.class);
        Collections.sort(longs, Collections.reverseOrder());
        assertEquals("[3, 2, 1]", repr(list));
        assertEquals(Long.valueOf(3), longs.set(0, 30L));
        assertTrue(longs.add(4L));
        assertEquals(Long.valueOf(2), longs.remove(1));
        assertEquals(Arrays.asList(30L, 1L, 4L), longs);
        assertEquals("[30, 1, 4]", repr(list));
        assertEquals(35L, longs.stream().mapToLong(Long::longValue).sum());
        assertTrue(longs.contains(4L));
        assertEquals(2, longs.indexOf(4L));

        PyObject dict = builtins.callAttr("eval", "{'hits': 1}");
        Map<String, Long> counts = dict.asMap(String.class, Long.class);
        counts.merge("hits", 1L, Long::sum);
        assertNull(counts.put("misses", 5L));
        for (Map.Entry<String, Long> e : counts.entrySet()) {
            e.setValue(e.getValue() * 10);
        }
        assertEquals("{'hits': 20, 'misses': 50}", repr(dict));
        assertEquals(Long.valueOf(50), counts.remove("misses"));
        assertEquals(Collections.singleton("hits"), counts.keySet());

        PyObject set = builtins.callAttr("eval", "{'a'}");
        Set<String> names = set.asSet(String.class);
        assertTrue(names.add("b"));
        assertFalse(names.add("a"));
        Iterator<String> it = names.iterator();
        it.next();
        it.remove();
        assertEquals(1, names.size());
        assertEquals(1, builtins.callAttr("len", set).toInt());
    }

    // A typed view's element that cannot stand for its class fails when it
    // is read, in Java's own terms.
    @Test
    void typedViewsRefuseElementsOfAnotherType() {
        List<Long> mixed = builtins.callAttr("eval", "[1, 'x']").asList(Long.class);
        assertEquals(Long.valueOf(1), mixed.get(0));
        ClassCastException e = assertThrows(ClassCastException.class, () -> mixed.get(1));
        assertTrue(e.getMessage().contains("str") && e.getMessage().contains("java.lang.Long"), e.getMessage());
        NullPointerException none = assertThrows(NullPointerException.class, () -> make("list").asList(null));
        assertEquals("elementClass", none.getMessage());
        NullPointerException noValue = assertThrows(NullPointerException.class,
                () -> make("dict").asMap(String.class, null));
        assertEquals("valueClass", noValue.getMessage());
        assertThrows(ClassCastException.class, () -> make("set").asList(Long.class));
    }

    static Stream<Arguments> contractFailures() {
        return Stream.of(
                Arguments.of("list get(3)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("list").asList().get(3)),
                Arguments.of("list get(-1)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("list").asList().get(-1)),
                Arguments.of("list set(3)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("list").asList().set(3, null)),
                Arguments.of("list add(4)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("list").asList().add(4, null)),
                Arguments.of("list remove(-1)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("list").asList().remove(-1)),
                Arguments.of("seq get(5)", IndexOutOfBoundsException.class,
                        (Executable) () -> make("seq").asList().get(5)),
                Arguments.of("tuple set", UnsupportedOperationException.class,
                        (Executable) () -> make("tuple").asList().set(0, null)),
                Arguments.of("tuple add", UnsupportedOperationException.class,
                        (Executable) () -> make("tuple").asList().add(null)),
                Arguments.of("tuple add at", UnsupportedOperationException.class,
                        (Executable) () -> make("tuple").asList().add(0, null)),
                Arguments.of("tuple remove", UnsupportedOperationException.class,
                        (Executable) () -> make("tuple").asList().remove(0)),
                Arguments.of("range clear", UnsupportedOperationException.class,
                        (Executable) () -> make("range").asList().clear()),
                Arguments.of("frozenset add", UnsupportedOperationException.class,
                        (Executable) () -> make("frozenset").asSet().add(null)),
                Arguments.of("proxy put", UnsupportedOperationException.class,
                        (Executable) () -> make("proxy").asMap().put(null, null)),
                Arguments.of("proxy remove", UnsupportedOperationException.class,
                        (Executable) () -> make("proxy").asMap().remove("a")),
                Arguments.of("unhashable key", ClassCastException.class,
                        (Executable) () -> make("dict").asMap().get(new int[] {1})),
                Arguments.of("unhashable member", ClassCastException.class,
                        (Executable) () -> make("set").asSet().contains(make("list"))),
                Arguments.of("null key a mapping refuses", NullPointerException.class,
                        (Executable) () -> environ().get(null)),
                Arguments.of("int key a mapping refuses", ClassCastException.class,
                        (Executable) () -> environ().get(5)),
                Arguments.of("int as List", ClassCastException.class,
                        (Executable) () -> make("int").toJava(List.class)),
                Arguments.of("int as Iterable", ClassCastException.class,
                        (Executable) () -> make("int").asIterable()),
                Arguments.of("dict as List", ClassCastException.class,
                        (Executable) () -> make("dict").asList()),
                Arguments.of("list as Map", ClassCastException.class,
                        (Executable) () -> make("list").toJava(Map.class)),
                Arguments.of("set as List", ClassCastException.class,
                        (Executable) () -> make("set").toJava(List.class)),
                Arguments.of("iterator past end", NoSuchElementException.class,
                        (Executable) () -> {
                            Iterator<PyObject> it = make("list").asList().iterator();
                            while (it.hasNext()) {
                                it.next();
                            }
                            it.next();
                        }),
                Arguments.of("remove before next", IllegalStateException.class,
                        (Executable) () -> make("list").asList().iterator().remove()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("contractFailures")
    void contractFailuresRaiseTheJavaExceptionTheContractNames(String what, Class<? extends Throwable> type,
            Executable body) {
        Throwable e = assertThrows(type, body);
        assertSame(type, e.getClass(), what);
        if (what.endsWith(" as List") || what.endsWith(" as Map") || what.endsWith(" as Iterable")) {
            assertTrue(e.getMessage().startsWith("Python " + what.substring(0, what.indexOf(' '))), e.getMessage());
        }
        // The next call works.
        assertEquals(3, make("list").asList().size());
    }

    @Test
    void changingADictDuringIterationIsAConcurrentModification() {
        PyObject obj = make("dict");
        Iterator<PyObject> it = obj.asIterable().iterator();
        it.next();
        obj.callAttr("__setitem__", "new", 1);
        assertThrows(ConcurrentModificationException.class, it::hasNext);
    }

    @Test
    void pythonErrorsInsideViewsArePyExceptions() {
        PyObject seq = make("seq");
        seq.put("items", PyObject.fromJava(5));
        PyException e = assertThrows(PyException.class, () -> seq.asList().size());
        assertTrue(e.getMessage().startsWith("TypeError"), e.getMessage());
    }

    @Test
    void closedObjectsMakeViewsFailClearly() {
        PyObject obj = make("list");
        List<PyObject> list = obj.asList();
        Iterator<PyObject> it = list.iterator();
        obj.close();
        assertThrows(IllegalStateException.class, list::size);
        assertThrows(IllegalStateException.class, () -> list.get(0));
        assertThrows(IllegalStateException.class, it::hasNext);
        assertThrows(IllegalStateException.class, obj::asList);
        PyObject map = make("dict");
        Map<PyObject, PyObject> view = map.asMap();
        map.close();
        assertThrows(IllegalStateException.class, () -> view.get("a"));
        PyObject closedValue = make("int");
        closedValue.close();
        assertThrows(IllegalStateException.class, () -> make("dict").asMap().get(closedValue));
        assertEquals(3, make("dict").asMap().size());
        assertThrows(NullPointerException.class, () -> make("list").toJava(null));
        assertThrows(NullPointerException.class, () -> make("list").asList().addAll(null));
    }
}
