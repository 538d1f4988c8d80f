package com.kavreen.python;

import java.util.AbstractCollection;
import java.util.AbstractList;
import java.util.AbstractMap;
import java.util.AbstractSet;
import java.util.Arrays;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.RandomAccess;
import java.util.Set;
import java.util.function.BiFunction;

/**
 * The live views of a Python object's items as Java collections, and the
 * natives they stand on. Every view reads and writes the Python object at
 * each call; nothing is copied except where an iterator says so.
 * Iterators read a live list, and the iterator of a list, dict, set or
 * bytearray, one item per step; snapshots and other iterators a block at a
 * time ({@link ItemBlocks}).
 */
final class Items {
    // What kindsNative reports.
    static final int ITERABLE = 1;
    static final int COLLECTION = 2;
    static final int SEQUENCE = 4;
    static final int MAPPING = 8;
    static final int SET = 16;

    private Items() {}

    /** Whether {@code klass} is a class that {@link #view} answers for. */
    static boolean isView(Class<?> klass) {
        return klass == List.class || klass == Map.class || klass == Set.class || klass == Collection.class
                || klass == Iterable.class;
    }

    /** The view of {@code obj} as {@code klass}, or null for another class. */
    static Object view(PyObject obj, Class<?> klass) {
        if (klass == List.class) {
            return list(obj, As.PY);
        }
        if (klass == Map.class) {
            return map(obj, As.PY, As.PY);
        }
        if (klass == Set.class) {
            return set(obj, As.PY);
        }
        if (klass == Collection.class) {
            int kinds = kinds(obj);
            if ((kinds & SEQUENCE) != 0) {
                return new ListView<>(obj, As.PY);
            }
            if ((kinds & SET) != 0) {
                return new SetView<>(obj, As.PY);
            }
            if ((kinds & MAPPING) != 0) {
                return new MapView<>(obj, As.PY, As.PY).keySet();
            }
            require(obj, kinds, COLLECTION, klass);
            return new CollectionView(obj);
        }
        if (klass == Iterable.class) {
            int kinds = kinds(obj);
            if ((kinds & SEQUENCE) != 0) {
                return new ListView<>(obj, As.PY);
            }
            require(obj, kinds, ITERABLE, klass);
            return new IterableView(obj);
        }
        return null;
    }

    static <E> List<E> list(PyObject obj, As<E> elements) {
        require(obj, kinds(obj), SEQUENCE, List.class);
        return new ListView<>(obj, elements);
    }

    static <K, V> Map<K, V> map(PyObject obj, As<K> keys, As<V> values) {
        require(obj, kinds(obj), MAPPING, Map.class);
        return new MapView<>(obj, keys, values);
    }

    static <E> Set<E> set(PyObject obj, As<E> elements) {
        require(obj, kinds(obj), SET, Set.class);
        return new SetView<>(obj, elements);
    }

    /**
     * How a view gives its items to Java: as the {@code PyObject}s
     * themselves ({@link #PY}), or as their values in one Java class,
     * converted as {@link PyObject#toJava} converts ({@code Object} as
     * {@link PyObject#toPlainJava} copies).
     */
    static final class As<E> {
        static final As<PyObject> PY = new As<>(null);
        private final Class<E> type;
        private final Class<?> blockClass;

        private As(Class<E> type) {
            this.type = type;
            this.blockClass = type == null || type.isInterface() || PyObject.class.isAssignableFrom(type) ? null : type;
        }

        static <E> As<E> of(Class<E> type, String what) {
            if (type == null) {
                throw new NullPointerException(what);
            }
            return new As<>(type);
        }

        // Takes over `item`: it is closed unless the value stands on it, as
        // a view, a Python implementation of an interface or the item does.
        // The class is E itself or, for a primitive class, its box.
        E value(PyObject item) {
            if (type == null || item == null || type.isInterface() || PyObject.class.isAssignableFrom(type)) {
                return peek(item);
            }
            try (PyObject i = item) {
                return peek(i);
            }
        }

        // The value of an item that the caller keeps open.
        @SuppressWarnings("unchecked")
        E peek(PyObject item) {
            if (type == null || item == null || PyObject.class.isAssignableFrom(type)) {
                return (E) item;
            }
            return (E) (type == Object.class ? item.toPlainJava() : item.toJava(type));
        }

        // The class that the items of a block are converted to as they are
        // fetched, or null where they come as PyObjects for value().
        Class<?> blockClass() {
            return blockClass;
        }

        // The value of a slot of a block fetched for blockClass().
        @SuppressWarnings("unchecked")
        E slot(Object slot) {
            return blockClass == null ? value((PyObject) slot) : (E) slot;
        }

        // Lets go of a value read only to be compared.
        void drop(E value) {
            if (type == null) {
                close((PyObject) value);
            }
        }
    }

    static Iterable<PyObject> iterable(PyObject obj) {
        require(obj, kinds(obj), ITERABLE, Iterable.class);
        return new IterableView(obj);
    }

    private static int kinds(PyObject obj) {
        return call(obj, null, null, (v, w) -> kindsNative(obj));
    }

    private static void require(PyObject obj, int kinds, int kind, Class<?> klass) {
        if ((kinds & kind) == 0) {
            throw new ClassCastException("Python " + typeName(obj) + " cannot be viewed as " + klass.getName());
        }
    }

    private static String typeName(PyObject obj) {
        try (PyObject type = obj.type(); PyObject name = type.get("__qualname__")) {
            return String.valueOf(name);
        }
    }

    // Runs a native on `obj` with `a` and `b` converted as call arguments are
    // (see PlainJava.argument) and the PyObjects among them kept open.
    static <T> T call(PyObject obj, Object a, Object b, BiFunction<Object, Object, T> op) {
        obj.acquire();
        try {
            Object ca = PlainJava.argument(a, obj.owner);
            try {
                Object cb = PlainJava.argument(b, obj.owner);
                try {
                    PyObject.pin(ca, obj.owner);
                    try {
                        PyObject.pin(cb, obj.owner);
                        try {
                            return op.apply(ca, cb);
                        } finally {
                            PyObject.unpin(cb);
                        }
                    } finally {
                        PyObject.unpin(ca);
                    }
                } finally {
                    PlainJava.release(b, cb);
                }
            } finally {
                PlainJava.release(a, ca);
            }
        } finally {
            obj.release();
        }
    }

    static PyObject handle(PyObject obj, Object a, Object b, BiFunction<Object, Object, Long> op) {
        return PyObject.wrap(call(obj, a, b, op));
    }

    static int size(PyObject obj) {
        return call(obj, null, null, (v, w) -> sizeNative(obj));
    }

    static boolean contains(PyObject obj, Object value) {
        return call(obj, value, null, (v, w) -> containsNative(obj, v));
    }

    static PyObject mutate(PyObject obj, String method, Object value) {
        return handle(obj, value, null, (v, w) -> callMutatorNative(obj, method, v, true));
    }

    static void mutate(PyObject obj, String method) {
        close(handle(obj, null, null, (v, w) -> callMutatorNative(obj, method, null, false)));
    }

    static void close(PyObject o) {
        if (o != null) {
            o.close();
        }
    }

    // A Python list of the object's items, or of the results of its
    // method `method` when one is named: what Map and Set iterators walk.
    static PyObject snapshot(PyObject obj, String method) {
        try (PyObject builtins = Python.getInstance().getBuiltins()) {
            if (method == null) {
                return builtins.callAttr("list", obj);
            }
            try (PyObject items = obj.callAttr(method)) {
                return builtins.callAttr("list", items);
            }
        }
    }

    /**
     * Steps through a Python sequence by index, as a list iterator does,
     * fetching the items in blocks (see {@link ItemBlocks}) converted as
     * `first` (and, for a `pair` of items in each item, `second`) converts.
     */
    abstract static class IndexIterator<E> implements Iterator<E> {
        final PyObject seq;
        private final boolean pair;
        private final ItemBlocks.Block block;
        int cursor;
        private int lastReturned = -1;

        IndexIterator(PyObject seq, As<?> first, As<?> second) {
            this(seq, first, second, ItemBlocks.MAX_ITEMS);
        }

        IndexIterator(PyObject seq, As<?> first, As<?> second, int maxItems) {
            this.seq = seq;
            Class<?> a = first.blockClass();
            Class<?> b = second == null ? null : second.blockClass();
            this.pair = second != null;
            this.block = new ItemBlocks.Block(pair ? 2 : 1, maxItems) {
                @Override
                int fetch(int max, byte[] kinds, long[] bits, Object[] refs, int[] stored) {
                    return call(seq, null, null, (v, w) ->
                            ItemBlocks.indexBlockNative(seq, cursor, max, IndexIterator.this.pair, a, b, kinds, bits, refs,
                                    stored));
                }
            };
        }

        abstract E element(Object first, Object second);

        // Whether items fetched may no longer be what the sequence holds.
        boolean stale() {
            return false;
        }

        @Override
        public boolean hasNext() {
            if (seq.isClosed()) {
                throw new IllegalStateException("PyObject is closed");
            }
            if (stale()) {
                block.drop();
            }
            return block.ready();
        }

        @Override
        public E next() {
            if (!hasNext()) {
                throw new NoSuchElementException();
            }
            lastReturned = cursor++;
            int at = block.take();
            return element(block.slot(at), pair ? block.slot(at + 1) : null);
        }

        // The index of the item next() returned last, forgotten after one use.
        int takeLastReturned() {
            if (lastReturned < 0) {
                throw new IllegalStateException("next() has not been called since the last remove()");
            }
            int i = lastReturned;
            lastReturned = -1;
            return i;
        }

        // The item at the cursor moved down by one.
        void removedBelowCursor() {
            cursor--;
            block.drop();
        }
    }

    /** Steps through a Python iterator, fetching its items in blocks (see {@link ItemBlocks}). */
    static final class PythonIterator implements Iterator<PyObject> {
        private final PyObject iterator;
        private boolean done;
        private final ItemBlocks.Block block = new ItemBlocks.Block(1) {
            @Override
            int fetch(int max, byte[] kinds, long[] bits, Object[] refs, int[] stored) {
                if (done) {
                    return 0;
                }
                int[] status = new int[2];
                try {
                    return call(iterator, null, null, (v, w) -> nextBlockNative(iterator, max, bits, status));
                } finally {
                    stored[0] = status[0];
                    Arrays.fill(kinds, 0, status[0], (byte) Protocol.ITEM_HANDLE);
                    if (status[1] != 0) {
                        done = true;
                        iterator.close();
                    }
                }
            }
        };

        PythonIterator(PyObject iterable) {
            iterator = handle(iterable, null, null, (v, w) -> iterNative(iterable));
        }

        @Override
        public boolean hasNext() {
            return block.ready();
        }

        @Override
        public PyObject next() {
            if (!hasNext()) {
                throw new NoSuchElementException();
            }
            return (PyObject) block.slot(block.take());
        }
    }

    /** A Python sequence as a List. */
    static final class ListView<E> extends AbstractList<E> implements RandomAccess {
        private final PyObject seq;
        private final As<E> as;
        // Counts the changes made through the view, which its iterators see at once.
        private int changes;

        ListView(PyObject seq, As<E> as) {
            this.seq = seq;
            this.as = as;
        }

        @Override
        public E get(int index) {
            return as.value(handle(seq, null, null, (v, w) -> getAtNative(seq, index)));
        }

        @Override
        public int size() {
            return Items.size(seq);
        }

        @Override
        public E set(int index, E element) {
            changes++;
            return as.value(handle(seq, element, null, (v, w) -> setAtNative(seq, index, v)));
        }

        @Override
        public void add(int index, E element) {
            call(seq, element, null, (v, w) -> {
                insertAtNative(seq, index, v);
                return null;
            });
            modCount++;
            changes++;
        }

        @Override
        public boolean add(E element) {
            close(mutate(seq, "append", element));
            modCount++;
            changes++;
            return true;
        }

        @Override
        public E remove(int index) {
            E old = as.value(handle(seq, null, null, (v, w) -> removeAtNative(seq, index)));
            modCount++;
            changes++;
            return old;
        }

        @Override
        public void clear() {
            mutate(seq, "clear");
            modCount++;
            changes++;
        }

        @Override
        public boolean contains(Object o) {
            return Items.contains(seq, o);
        }

        @Override
        public int indexOf(Object o) {
            return call(seq, o, null, (v, w) -> indexOfNative(seq, v));
        }

        @Override
        public int lastIndexOf(Object o) {
            for (int i = size() - 1; i >= 0; i--) {
                int index = i;
                try (PyObject e = handle(seq, null, null, (v, w) -> getAtNative(seq, index))) {
                    if (e == null ? o == null : e.equals(o)) {
                        return i;
                    }
                }
            }
            return -1;
        }

        @Override
        public boolean remove(Object o) {
            int i = indexOf(o);
            if (i < 0) {
                return false;
            }
            as.drop(remove(i));
            return true;
        }

        @Override
        public Iterator<E> iterator() {
            // One item per fetch: the sequence is live, and code run between
            // two steps may replace items ahead of the cursor, which a Python
            // list iterator then gives as they are by then.
            return new IndexIterator<E>(seq, as, null, 1) {
                private int seen = changes;

                // What the view itself changed shows at once.
                @Override
                boolean stale() {
                    boolean stale = seen != changes;
                    seen = changes;
                    return stale;
                }

                @Override
                E element(Object first, Object second) {
                    return as.slot(first);
                }

                @Override
                public void remove() {
                    as.drop(ListView.this.remove(takeLastReturned()));
                    removedBelowCursor();
                }
            };
        }
    }

    /**
     * A Python mapping as a Map. Its iterators walk a list of the keys (or
     * items) taken when the iteration starts, so that removing through an
     * iterator works and changes made meanwhile do not disturb it. Lookups
     * and changes pass keys to Python as call arguments; those of an
     * iteration pass the Python keys themselves, which a converted key may
     * not equal (a tuple read as a List).
     */
    static final class MapView<K, V> extends AbstractMap<K, V> {
        private final PyObject map;
        private final As<K> keys;
        private final As<V> values;

        MapView(PyObject map, As<K> keys, As<V> values) {
            this.map = map;
            this.keys = keys;
            this.values = values;
        }

        @Override
        public int size() {
            return Items.size(map);
        }

        @Override
        public boolean isEmpty() {
            return size() == 0;
        }

        @Override
        public boolean containsKey(Object key) {
            return Items.contains(map, key);
        }

        @Override
        public V get(Object key) {
            return values.value(item(key));
        }

        private PyObject item(Object key) {
            return handle(map, key, null, (k, w) -> getItemNative(map, k));
        }

        @Override
        public V put(K key, V value) {
            return values.value(handle(map, key, value, (k, v) -> putItemNative(map, k, v)));
        }

        @Override
        public V remove(Object key) {
            return values.value(handle(map, key, null, (k, w) -> removeItemNative(map, k)));
        }

        // Removes the item of a key that Python gave.
        private void removeKey(PyObject key) {
            close(handle(map, key, null, (k, w) -> removeItemNative(map, k)));
        }

        @Override
        public void clear() {
            mutate(map, "clear");
        }

        @Override
        public Set<K> keySet() {
            return new AbstractSet<K>() {
                @Override
                public Iterator<K> iterator() {
                    return new IndexIterator<K>(snapshot(map, null), keys, null) {
                        @Override
                        K element(Object first, Object second) {
                            return keys.slot(first);
                        }

                        @Override
                        public void remove() {
                            try (PyObject key = handle(seq, null, null, (v, w) -> getAtNative(seq, takeLastReturned()))) {
                                removeKey(key);
                            }
                        }
                    };
                }

                @Override
                public int size() {
                    return MapView.this.size();
                }

                @Override
                public boolean contains(Object o) {
                    return containsKey(o);
                }

                @Override
                public boolean remove(Object o) {
                    if (!containsKey(o)) {
                        return false;
                    }
                    values.drop(MapView.this.remove(o));
                    return true;
                }

                @Override
                public void clear() {
                    MapView.this.clear();
                }
            };
        }

        @Override
        public Set<Map.Entry<K, V>> entrySet() {
            return new AbstractSet<Map.Entry<K, V>>() {
                @Override
                public Iterator<Map.Entry<K, V>> iterator() {
                    boolean hasItems = map.containsKey("items");
                    PyObject items = snapshot(map, hasItems ? "items" : null);
                    return new IndexIterator<Map.Entry<K, V>>(items, As.PY, hasItems ? values : null) {
                        private PyObject lastKey;

                        @Override
                        Map.Entry<K, V> element(Object first, Object second) {
                            PyObject key = (PyObject) first;
                            lastKey = key;
                            V value = hasItems ? values.slot(second) : values.value(item(key));
                            return new Entry(key, keys.peek(key), value);
                        }

                        @Override
                        public void remove() {
                            takeLastReturned();
                            removeKey(lastKey);
                        }
                    };
                }

                @Override
                public int size() {
                    return MapView.this.size();
                }

                @Override
                public boolean contains(Object o) {
                    if (!(o instanceof Map.Entry)) {
                        return false;
                    }
                    Map.Entry<?, ?> e = (Map.Entry<?, ?>) o;
                    if (!containsKey(e.getKey())) {
                        return false;
                    }
                    V value = get(e.getKey());
                    try {
                        return value == null ? e.getValue() == null : value.equals(e.getValue());
                    } finally {
                        values.drop(value);
                    }
                }

                @Override
                public boolean remove(Object o) {
                    if (!contains(o)) {
                        return false;
                    }
                    values.drop(MapView.this.remove(((Map.Entry<?, ?>) o).getKey()));
                    return true;
                }

                @Override
                public void clear() {
                    MapView.this.clear();
                }
            };
        }

        /** An item; setting its value sets the mapping's item under its Python key. */
        private final class Entry extends AbstractMap.SimpleEntry<K, V> {
            private static final long serialVersionUID = 1L;
            private final transient PyObject pythonKey;

            Entry(PyObject pythonKey, K key, V value) {
                super(key, value);
                this.pythonKey = pythonKey;
            }

            @Override
            public V setValue(V value) {
                super.setValue(value);
                return values.value(handle(map, pythonKey, value, (k, v) -> putItemNative(map, k, v)));
            }
        }
    }

    /**
     * A Python set as a Set. Its iterators walk a list of the members taken
     * when the iteration starts, as those of {@link MapView} do.
     */
    static final class SetView<E> extends AbstractSet<E> {
        private final PyObject set;
        private final As<E> as;

        SetView(PyObject set, As<E> as) {
            this.set = set;
            this.as = as;
        }

        @Override
        public int size() {
            return Items.size(set);
        }

        @Override
        public boolean contains(Object o) {
            return Items.contains(set, o);
        }

        @Override
        public boolean add(E e) {
            if (contains(e)) {
                return false;
            }
            close(mutate(set, "add", e));
            return true;
        }

        @Override
        public boolean remove(Object o) {
            if (!contains(o)) {
                return false;
            }
            close(mutate(set, "discard", o));
            return true;
        }

        @Override
        public void clear() {
            mutate(set, "clear");
        }

        @Override
        public Iterator<E> iterator() {
            return new IndexIterator<E>(snapshot(set, null), as, null) {
                @Override
                E element(Object first, Object second) {
                    return as.slot(first);
                }

                @Override
                public void remove() {
                    try (PyObject member = handle(seq, null, null, (v, w) -> getAtNative(seq, takeLastReturned()))) {
                        close(mutate(set, "discard", member));
                    }
                }
            };
        }
    }

    /** A sized, iterable Python container as a Collection. */
    static final class CollectionView extends AbstractCollection<PyObject> {
        private final PyObject obj;

        CollectionView(PyObject obj) {
            this.obj = obj;
        }

        @Override
        public int size() {
            return Items.size(obj);
        }

        @Override
        public boolean contains(Object o) {
            return Items.contains(obj, o);
        }

        @Override
        public Iterator<PyObject> iterator() {
            return new PythonIterator(obj);
        }
    }

    /** Any Python iterable, iterated lazily: a new Python iterator each time. */
    static final class IterableView implements Iterable<PyObject> {
        private final PyObject obj;

        IterableView(PyObject obj) {
            this.obj = obj;
        }

        @Override
        public Iterator<PyObject> iterator() {
            return new PythonIterator(obj);
        }

        @Override
        public String toString() {
            return obj.repr();
        }
    }

    static native int kindsNative(PyObject obj);

    static native int sizeNative(PyObject obj);

    static native long getAtNative(PyObject obj, int index);

    static native long setAtNative(PyObject obj, int index, Object value);

    static native void insertAtNative(PyObject obj, int index, Object value);

    static native long removeAtNative(PyObject obj, int index);

    static native boolean containsNative(PyObject obj, Object value);

    static native int indexOfNative(PyObject obj, Object value);

    static native long getItemNative(PyObject obj, Object key);

    static native long putItemNative(PyObject obj, Object key, Object value);

    static native long removeItemNative(PyObject obj, Object key);

    static native long callMutatorNative(PyObject obj, String method, Object value, boolean withValue);

    static native long iterNative(PyObject obj);

    static native int nextBlockNative(PyObject iterator, int max, long[] handles, int[] stored);
}
