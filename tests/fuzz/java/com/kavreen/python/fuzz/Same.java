package com.kavreen.python.fuzz;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyObject;
import java.lang.reflect.Array;
import java.math.BigInteger;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** The equalities that the library's round trips promise. */
final class Same {
    private Same() {}

    @SuppressWarnings("unchecked")
    static <T> T cast(Object o) {
        return (T) o;
    }

    /** Equal as the same Java value: NaN equals NaN, 0.0 is not -0.0, arrays by content. */
    static boolean exactly(Object a, Object b) {
        if (a == b) {
            return true;
        }
        if (a == null || b == null || a.getClass() != b.getClass()) {
            return false;
        }
        if (a instanceof PyObject) {
            return ((PyObject) a).id() == ((PyObject) b).id();
        }
        if (a instanceof Double) {
            return Double.compare((Double) a, (Double) b) == 0;
        }
        if (a instanceof Float) {
            return Float.compare((Float) a, (Float) b) == 0;
        }
        if (a.getClass().isArray()) {
            int n = Array.getLength(a);
            if (n != Array.getLength(b)) {
                return false;
            }
            for (int i = 0; i < n; ++i) {
                if (!exactly(Array.get(a, i), Array.get(b, i))) {
                    return false;
                }
            }
            return true;
        }
        return a.equals(b);
    }

    private static BigInteger integral(Object o) {
        if (o instanceof BigInteger) {
            return (BigInteger) o;
        }
        if (o instanceof Byte || o instanceof Short || o instanceof Integer || o instanceof Long) {
            return BigInteger.valueOf(((Number) o).longValue());
        }
        return null;
    }

    // Python ints meet Object as Long (or BigInteger beyond 64 bits), whatever
    // box they left Java in: the value is what must hold.
    private static boolean sameNumber(Object a, Object b) {
        BigInteger x = integral(a);
        BigInteger y = integral(b);
        return x != null && x.equals(y);
    }

    /** A Java value against what it gives back as an Object after a trip through Python. */
    static boolean asObject(Object sent, Object back) {
        if (integral(sent) != null) {
            return sameNumber(sent, back);
        }
        if (sent instanceof Float) {
            return back instanceof Double && Double.compare((Float) sent, (Double) back) == 0;
        }
        if (sent instanceof Character) {
            return String.valueOf((char) (Character) sent).equals(back);
        }
        if (sent instanceof byte[]) {
            return back instanceof PyObject || exactly(sent, back);
        }
        if (sent instanceof PyObject || sent instanceof Double || sent instanceof String || sent instanceof Boolean) {
            return exactly(sent, back);
        }
        // Everything else crosses as a proxy of itself and comes back as itself.
        return sent == back;
    }

    /** Plain data against what toPlainJava gives for its fromPlainJava copy. */
    static boolean plain(Object sent, Object back) {
        if (sent == null || back == null) {
            return sent == back;
        }
        if (integral(sent) != null) {
            return sameNumber(sent, back);
        }
        if (sent instanceof List) {
            List<?> a = (List<?>) sent;
            if (!(back instanceof List) || a.size() != ((List<?>) back).size()) {
                return false;
            }
            Iterator<?> ib = ((List<?>) back).iterator();
            for (Object x : a) {
                if (!plain(x, ib.next())) {
                    return false;
                }
            }
            return true;
        }
        if (sent instanceof Map) {
            if (!(back instanceof Map) || ((Map<?, ?>) sent).size() != ((Map<?, ?>) back).size()) {
                return false;
            }
            for (Map.Entry<?, ?> e : ((Map<?, ?>) sent).entrySet()) {
                Map.Entry<?, ?> match = null;
                for (Map.Entry<?, ?> f : ((Map<?, ?>) back).entrySet()) {
                    if (plain(e.getKey(), f.getKey())) {
                        match = f;
                    }
                }
                if (match == null || !plain(e.getValue(), match.getValue())) {
                    return false;
                }
            }
            return true;
        }
        if (sent instanceof Set) {
            if (!(back instanceof Set) || ((Set<?>) sent).size() != ((Set<?>) back).size()) {
                return false;
            }
            for (Object x : (Set<?>) sent) {
                boolean found = false;
                for (Object y : (Set<?>) back) {
                    found |= plain(x, y);
                }
                if (!found) {
                    return false;
                }
            }
            return true;
        }
        return exactly(sent, back);
    }

    /** Tells whether a Java value reaches itself through its elements. */
    /** Tells whether a PyObject is anywhere inside plain data. */
    static boolean holdsPyObject(Object x) {
        if (x instanceof PyObject) {
            return true;
        }
        if (x instanceof Map) {
            for (Map.Entry<?, ?> e : ((Map<?, ?>) x).entrySet()) {
                if (holdsPyObject(e.getKey()) || holdsPyObject(e.getValue())) {
                    return true;
                }
            }
        } else if (x instanceof Collection) {
            for (Object c : (Collection<?>) x) {
                if (holdsPyObject(c)) {
                    return true;
                }
            }
        }
        return false;
    }

    static boolean holdsItself(Object x) {
        return reachesItself(x, Collections.newSetFromMap(new IdentityHashMap<>()));
    }

    /**
     * What a walk goes down into: a map's values, a collection's elements,
     * an array's where asked; null for anything else. A PyObject is a Map
     * of its attributes, which no conversion walks.
     */
    private static Iterable<?> children(Object x, boolean arrays) {
        if (x instanceof PyObject) {
            return null;
        }
        if (arrays && x instanceof Object[]) {
            return Arrays.asList((Object[]) x);
        }
        if (x instanceof Map) {
            return ((Map<?, ?>) x).values();
        }
        return x instanceof Collection ? (Collection<?>) x : null;
    }

    private static boolean reachesItself(Object x, Set<Object> path) {
        Iterable<?> children = children(x, false);
        if (children == null) {
            return false;
        }
        if (!path.add(x)) {
            return true;
        }
        for (Object c : children) {
            if (reachesItself(c, path)) {
                return true;
            }
        }
        path.remove(x);
        return false;
    }

    /** Tells whether a closed PyObject is anywhere inside arrays, collections or keywords. */
    static boolean holdsClosed(Object x) {
        return holdsClosed(x, Collections.newSetFromMap(new IdentityHashMap<>()));
    }

    private static boolean holdsClosed(Object x, Set<Object> seen) {
        if (x instanceof PyObject) {
            return ((PyObject) x).isClosed();
        }
        if (x instanceof Kwarg) {
            return holdsClosed(((Kwarg) x).value, seen);
        }
        Iterable<?> children = children(x, true);
        if (children == null) {
            return false;
        }
        if (!seen.add(x)) {
            return false;
        }
        for (Object c : children) {
            if (holdsClosed(c, seen)) {
                return true;
            }
        }
        return false;
    }

    /** Whether two outcomes of the same conversion agree; live views by their kind. */
    static boolean outcome(Object a, Object b) {
        if (a instanceof Iterable || a instanceof Map || a instanceof Runnable) {
            return b != null && a.getClass() == b.getClass();
        }
        return exactly(a, b);
    }

    /** Plain data as toPlainJava makes it: nothing else inside. */
    static boolean isPlain(Object v) {
        if (v == null || v instanceof String || v instanceof Long || v instanceof Integer || v instanceof BigInteger
            || v instanceof Double || v instanceof Boolean || v instanceof byte[] || v instanceof PyObject) {
            return true;
        }
        if (v instanceof Map) {
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                if (!isPlain(e.getKey()) || !isPlain(e.getValue())) {
                    return false;
                }
            }
            return true;
        }
        if (v instanceof List || v instanceof Set) {
            for (Object x : (Collection<?>) v) {
                if (!isPlain(x)) {
                    return false;
                }
            }
            return true;
        }
        return false;
    }

    /** The reader of a primitive type, boxed. */
    static Object readPrimitive(PyObject p, Class<?> klass) {
        if (klass == boolean.class) {
            return p.toBoolean();
        } else if (klass == byte.class) {
            return p.toByte();
        } else if (klass == short.class) {
            return p.toShort();
        } else if (klass == int.class) {
            return p.toInt();
        } else if (klass == long.class) {
            return p.toLong();
        } else if (klass == float.class) {
            return p.toFloat();
        } else if (klass == double.class) {
            return p.toDouble();
        }
        return p.toChar();
    }
}
