package com.kavreen.python.fuzz;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyObject;
import java.lang.reflect.Array;
import java.util.Collection;
import java.util.Map;

/** A short readable rendering of a case's value, to print with a failure. */
final class Describe {
    private static final int MAX = 400;

    private Describe() {}

    static String of(Object value) {
        StringBuilder sb = new StringBuilder();
        render(value, sb, 0);
        return sb.length() > MAX ? sb.substring(0, MAX) + "..." : sb.toString();
    }

    private static void render(Object v, StringBuilder sb, int depth) {
        if (sb.length() > MAX) {
            return;
        }
        if (depth > 4) {
            sb.append("...");
        } else if (v == null) {
            sb.append("null");
        } else if (v instanceof String || v instanceof Character) {
            String s = v.toString();
            sb.append(v instanceof String ? "String(" + s.length() + ")\"" : "'");
            for (int i = 0; i < s.length() && i < 80; ++i) {
                char c = s.charAt(i);
                sb.append(c >= 0x20 && c < 0x7F ? String.valueOf(c) : String.format("\\u%04x", (int) c));
            }
            sb.append(v instanceof String ? "\"" : "'");
        } else if (v instanceof PyObject) {
            PyObject p = (PyObject) v;
            sb.append(p.isClosed() ? "<closed PyObject>" : "PyObject ");
            if (!p.isClosed()) {
                try {
                    render(p.repr(), sb, depth + 1);
                } catch (RuntimeException e) {
                    sb.append("<repr failed: ").append(e.getClass().getSimpleName()).append('>');
                }
            }
        } else if (v instanceof Kwarg) {
            sb.append("Kwarg(");
            render(((Kwarg) v).key, sb, depth + 1);
            sb.append(", ");
            render(((Kwarg) v).value, sb, depth + 1);
            sb.append(')');
        } else if (v.getClass().isArray()) {
            int n = Array.getLength(v);
            sb.append(v.getClass().getComponentType().getSimpleName()).append('[').append(n).append("]{");
            for (int i = 0; i < n && i < 8; ++i) {
                render(Array.get(v, i), sb, depth + 1);
                sb.append(", ");
            }
            sb.append('}');
        } else if (v instanceof Map) {
            sb.append(v.getClass().getSimpleName()).append('{');
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                render(e.getKey(), sb, depth + 1);
                sb.append('=');
                render(e.getValue() == v ? "<itself>" : e.getValue(), sb, depth + 1);
                sb.append(", ");
            }
            sb.append('}');
        } else if (v instanceof Collection) {
            sb.append(v.getClass().getSimpleName()).append('[');
            for (Object x : (Collection<?>) v) {
                render(x == v ? "<itself>" : x, sb, depth + 1);
                sb.append(", ");
            }
            sb.append(']');
        } else {
            sb.append(v.getClass().getSimpleName()).append('(').append(v).append(')');
        }
    }
}
