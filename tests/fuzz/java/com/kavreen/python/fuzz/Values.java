package com.kavreen.python.fuzz;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyObject;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.LinkedList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;

/** Random Java values of every kind the library converts, drawn from one seeded generator. */
final class Values {
    final Random random;
    private final PyObject pythonValues;

    Values(Random random, PyObject pythonValues) {
        this.random = random;
        this.pythonValues = pythonValues;
    }

    int below(int n) {
        return random.nextInt(n);
    }

    boolean chance(int inN) {
        return random.nextInt(inN) == 0;
    }

    <T> T pick(T[] choices) {
        return choices[below(choices.length)];
    }

    /** Mostly short, now and then long enough to cross a buffer or a cache. */
    int length() {
        if (chance(40)) {
            return below(1 << 17);
        }
        return chance(8) ? below(300) : below(6);
    }

    private static final long[] LONG_LIMITS = {0, 1, -1, Long.MIN_VALUE, Long.MAX_VALUE, Integer.MIN_VALUE,
        Integer.MAX_VALUE, Integer.MIN_VALUE - 1L, Integer.MAX_VALUE + 1L, Short.MIN_VALUE, Short.MAX_VALUE,
        Byte.MIN_VALUE, Byte.MAX_VALUE, 1L << 53, (1L << 53) + 1, 0xFFFFL, 0x10000L};

    long anyLong() {
        return chance(2) ? pickLong(LONG_LIMITS) : random.nextLong() >> below(64);
    }

    private long pickLong(long[] choices) {
        return choices[below(choices.length)];
    }

    private static final double[] DOUBLE_LIMITS = {0.0, -0.0, Double.NaN, Double.POSITIVE_INFINITY,
        Double.NEGATIVE_INFINITY, Double.MIN_VALUE, -Double.MIN_VALUE, Double.MAX_VALUE, -Double.MAX_VALUE,
        Double.MIN_NORMAL, Float.MAX_VALUE, Float.MIN_VALUE, 1e300, 0.1, 9007199254740993.0,
        Double.longBitsToDouble(0x7ff8000000000123L)};

    double anyDouble() {
        if (chance(2)) {
            return DOUBLE_LIMITS[below(DOUBLE_LIMITS.length)];
        }
        return chance(2) ? random.nextGaussian() * Math.pow(10, below(40) - 20)
                         : Double.longBitsToDouble(random.nextLong());
    }

    /** One UTF-16 unit or pair: ASCII, NUL, Latin-1, BMP, lone surrogates, non-BMP. */
    void appendChar(StringBuilder sb) {
        switch (below(8)) {
            case 0:
                sb.append('\0');
                break;
            case 1:
                sb.append((char) (0x80 + below(0x80)));
                break;
            case 2:
                sb.append((char) (0x100 + below(0xD800 - 0x100)));
                break;
            case 3:
                sb.append((char) (0xD800 + below(0x400)));  // a high surrogate, alone unless a low follows
                break;
            case 4:
                sb.append((char) (0xDC00 + below(0x400)));
                break;
            case 5:
                sb.appendCodePoint(0x10000 + below(0x100000));
                break;
            case 6:
                sb.append((char) (0xE000 + below(0x2000)));
                break;
            default:
                sb.append((char) (0x20 + below(0x5F)));
        }
    }

    String string() {
        int n = length();
        StringBuilder sb = new StringBuilder(n);
        // Long strings keep to one kind of character, so that each of the
        // interpreter's string widths is reached at length.
        if (n > 300) {
            int kind = below(4);
            for (int i = 0; i < n; ++i) {
                sb.append(kind == 0 ? 'x' : kind == 1 ? '\u00e9' : kind == 2 ? '\u20ac' : '\udbff');
            }
            if (kind == 3 && chance(2)) {
                sb.appendCodePoint(0x1F600);
            }
            return sb.toString();
        }
        for (int i = 0; i < n; ++i) {
            appendChar(sb);
        }
        return sb.toString();
    }

    char character() {
        StringBuilder sb = new StringBuilder();
        appendChar(sb);
        return sb.charAt(0);
    }

    BigInteger bigInteger() {
        int bits = chance(20) ? below(40000) : below(200);
        BigInteger b = new BigInteger(bits, random);
        return chance(2) ? b.negate() : b;
    }

    /** A box, a string or a BigInteger: a value with an exact round trip. */
    Object scalar() {
        switch (below(12)) {
            case 0:
                return null;
            case 1:
                return random.nextBoolean();
            case 2:
                return (byte) anyLong();
            case 3:
                return (short) anyLong();
            case 4:
                return (int) anyLong();
            case 5:
                return anyLong();
            case 6:
                return (float) anyDouble();
            case 7:
                return anyDouble();
            case 8:
                return character();
            case 9:
                return bigInteger();
            default:
                return string();
        }
    }

    /** Every primitive array, Object[] and String[]. */
    Object array(int depth) {
        int n = chance(30) ? below(1 << 16) : below(8);
        switch (below(10)) {
            case 0: {
                boolean[] a = new boolean[n];
                for (int i = 0; i < n; ++i) a[i] = random.nextBoolean();
                return a;
            }
            case 1: {
                byte[] a = new byte[n];
                random.nextBytes(a);
                return a;
            }
            case 2: {
                char[] a = new char[n];
                for (int i = 0; i < n; ++i) a[i] = character();
                return a;
            }
            case 3: {
                short[] a = new short[n];
                for (int i = 0; i < n; ++i) a[i] = (short) anyLong();
                return a;
            }
            case 4: {
                int[] a = new int[n];
                for (int i = 0; i < n; ++i) a[i] = (int) anyLong();
                return a;
            }
            case 5: {
                long[] a = new long[n];
                for (int i = 0; i < n; ++i) a[i] = anyLong();
                return a;
            }
            case 6: {
                float[] a = new float[n];
                for (int i = 0; i < n; ++i) a[i] = (float) anyDouble();
                return a;
            }
            case 7: {
                double[] a = new double[n];
                for (int i = 0; i < n; ++i) a[i] = anyDouble();
                return a;
            }
            case 8: {
                String[] a = new String[Math.min(n, 64)];
                for (int i = 0; i < a.length; ++i) a[i] = chance(5) ? null : string();
                return a;
            }
            default: {
                Object[] a = new Object[Math.min(n, 16)];
                for (int i = 0; i < a.length; ++i) a[i] = value(depth + 1);
                return a;
            }
        }
    }

    /**
     * Plain data: what fromPlainJava copies and toPlainJava gives back, now
     * and then with a PyObject inside, which the copy takes as itself.
     */
    Object plain(int depth) {
        if (depth > 0 && chance(16)) {
            return python(false);
        }
        if (depth > 4 || chance(2)) {
            Object s = scalar();
            return s instanceof Float || s instanceof Character || s instanceof Byte || s instanceof Short ? null : s;
        }
        int n = below(5);
        switch (below(4)) {
            case 0: {
                List<Object> l = chance(2) ? new ArrayList<>() : new LinkedList<>();
                for (int i = 0; i < n; ++i) l.add(plain(depth + 1));
                return l;
            }
            case 1: {
                Map<Object, Object> m = chance(2) ? new HashMap<>() : new LinkedHashMap<>();
                for (int i = 0; i < n; ++i) m.put(chance(2) ? string() : (Object) anyLong(), plain(depth + 1));
                return m;
            }
            case 2: {
                Set<Object> s = chance(2) ? new HashSet<>() : new LinkedHashSet<>();
                for (int i = 0; i < n; ++i) s.add(chance(2) ? string() : (Object) anyLong());
                return s;
            }
            default: {
                byte[] b = new byte[below(10)];
                random.nextBytes(b);
                return b;
            }
        }
    }

    /** A collection that holds itself, directly or one level down. */
    Object cyclic() {
        switch (below(3)) {
            case 0: {
                List<Object> l = new ArrayList<>();
                l.add(1);
                l.add(chance(2) ? l : java.util.Collections.singletonList(l));
                return l;
            }
            case 1: {
                Map<Object, Object> m = new HashMap<>();
                m.put("self", m);
                return m;
            }
            default: {
                List<Object> outer = new ArrayList<>();
                Map<Object, Object> inner = new LinkedHashMap<>();
                inner.put("up", outer);
                outer.add(inner);
                return outer;
            }
        }
    }

    /** A live Python object, or one already closed. */
    PyObject python(boolean closed) {
        PyObject p = pythonValues.call(random.nextLong());
        if (closed && p != null) {
            p.close();
        }
        return p;
    }

    /** Any value at all. */
    Object value(int depth) {
        if (depth > 3) {
            return scalar();
        }
        switch (below(10)) {
            case 0:
            case 1:
                return array(depth);
            case 2:
                return plain(depth);
            case 3:
                return chance(4) ? cyclic() : plain(depth);
            case 4:
                return python(chance(4));
            default:
                return scalar();
        }
    }

    private static final String[] ODD_KEYS = {"", " ", "a b", "class", "__init__", "\0", "\ud800", "\udc00x",
        "\ud83d\ude00", "k\u00e9y", "1", "self", "args", "kwargs", "x"};

    /** Call arguments, now and then with keywords of unusual names. */
    Object[] arguments() {
        int n = below(5);
        List<Object> args = new ArrayList<>();
        for (int i = 0; i < n; ++i) {
            args.add(value(0));
        }
        int k = chance(2) ? 0 : below(4);
        for (int i = 0; i < k; ++i) {
            args.add(new Kwarg(chance(2) ? pick(ODD_KEYS) : string(), value(1)));
        }
        return args.toArray();
    }
}
