package com.kavreen.python;

import java.util.ArrayList;
import java.util.Collection;
import java.util.LinkedHashSet;
import java.util.Map;

/**
 * Python values that cross to Java many at a time, packed as the native side
 * stores them: per value a kind ({@code Protocol.ITEM_*}), the bits of a
 * {@code Long}, {@code Double} or {@code Boolean} (boxed here by their
 * {@code valueOf}) or of a handle, and a reference for any other value. The
 * iterators of the views fetch their items in such blocks: the first fetch
 * takes one item, each further fetch twice as many as the last, up to
 * {@link #MAX_ITEMS}.
 */
final class ItemBlocks {
    static final int MAX_ITEMS = 64;

    private ItemBlocks() {}

    // The plain copy of a list, tuple or set (toPlainJava), from the items
    // the native side packed.
    static Object collection(byte[] kinds, long[] bits, Object[] refs, int n, boolean set) {
        Collection<Object> copy = set ? new LinkedHashSet<>(n) : new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            copy.add(value(kinds[i], bits[i], refs, i));
        }
        return copy;
    }

    // Puts the first `n` packed values into `map`, as pairs of a key and
    // its value: a chunk of the plain copy of a dict.
    static void putAll(Map<Object, Object> map, byte[] kinds, long[] bits, Object[] refs, int n) {
        for (int i = 0; i + 1 < n; i += 2) {
            map.put(value(kinds[i], bits[i], refs, i), value(kinds[i + 1], bits[i + 1], refs, i + 1));
        }
    }

    private static Object value(byte kind, long bits, Object[] refs, int i) {
        switch (kind) {
            case Protocol.ITEM_LONG:
                return Long.valueOf(bits);
            case Protocol.ITEM_DOUBLE:
                return Double.valueOf(Double.longBitsToDouble(bits));
            case Protocol.ITEM_BOOLEAN:
                return Boolean.valueOf(bits != 0);
            case Protocol.ITEM_HANDLE:
                return PyObject.wrap(bits);
            default:
                return refs == null ? null : refs[i];
        }
    }

    /**
     * The items fetched last and not yet given out, and the failure that
     * ended the fetch, which comes out at the item where Python raised it,
     * after the items before it: from hasNext() where reading the item
     * failed, from next() where converting it did.
     */
    abstract static class Block {
        private final int width;
        private final int maxItems;
        private final int[] stored = new int[2];
        private int items;
        private Object[] slots = new Object[0];
        private int count;
        private int next;
        private RuntimeException failure;
        private boolean converting;

        Block(int width) {
            this(width, MAX_ITEMS);
        }

        Block(int width, int maxItems) {
            this.width = width;
            this.maxItems = maxItems;
        }

        // Fetches up to `max` items, `width` slots each, into the arrays:
        // their count, 0 at the end. stored[0] is the slots filled, also when
        // the fetch throws, and stored[1] is 1 when a failure was one of
        // converting an item that was read.
        abstract int fetch(int max, byte[] kinds, long[] bits, Object[] refs, int[] stored);

        // True when an item, or the failure in its place, is ready; fetches
        // when none is. Throws a failure to read the next item.
        final boolean ready() {
            if (next == count && failure == null) {
                fill();
            }
            if (next == count && failure != null && !converting) {
                RuntimeException e = failure;
                failure = null;
                throw e;
            }
            return next < count || failure != null;
        }

        private void fill() {
            items = Math.min(maxItems, Math.max(1, items * 2));
            byte[] kinds = new byte[items * width];
            long[] bits = new long[kinds.length];
            Object[] refs = new Object[kinds.length];
            stored[0] = 0;
            stored[1] = 0;
            next = 0;
            count = 0;
            try {
                count = fetch(items, kinds, bits, refs, stored);
            } catch (RuntimeException e) {
                count = stored[0] / width;
                failure = e;
                converting = stored[1] != 0;
            } finally {
                // Every handle stored is owned by a PyObject, given out or not.
                slots = new Object[stored[0]];
                for (int i = 0; i < slots.length; i++) {
                    slots[i] = value(kinds[i], bits[i], refs, i);
                }
            }
        }

        // The first slot of the next item, or the failure to convert it in
        // its place. ready() has returned true.
        final int take() {
            if (next < count) {
                return next++ * width;
            }
            RuntimeException e = failure;
            failure = null;
            throw e;
        }

        final Object slot(int i) {
            return slots[i];
        }

        // Forgets the items not given out: the next ready() fetches again.
        final void drop() {
            next = 0;
            count = 0;
            failure = null;
            slots = new Object[0];
        }
    }

    static native int indexBlockNative(PyObject seq, int index, int max, boolean pair, Class<?> first,
            Class<?> second, byte[] kinds, long[] bits, Object[] refs, int[] stored);
}
