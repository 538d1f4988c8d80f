package com.kavreen.python.script;

import com.kavreen.python.PyObject;
import java.util.AbstractMap;
import java.util.AbstractSet;
import java.util.Iterator;
import java.util.Map;
import java.util.Set;
import javax.script.Bindings;

/**
 * Engine-scope bindings that are the module globals of the scripts: a live
 * view of a Python namespace. A value put here is converted as a call
 * argument is (Java objects stay themselves, seen from Python as proxies);
 * a value read is a plain Java copy of the Python value, as
 * {@link PyObject#toPlainJava()} makes it (a {@code List}, {@code Map} or
 * {@code Set} read here reaches the Python object it was copied from through
 * the engine's {@code invokeMethod}). The entry {@code __builtins__} that
 * Python keeps in every namespace is not shown.
 */
public final class PyBindings extends AbstractMap<String, Object> implements Bindings {
    private static final String BUILTINS = "__builtins__";
    private final PyObject namespace;

    PyBindings(PyObject namespace) {
        this.namespace = namespace;
    }

    /**
     * Returns the Python dict that these bindings show.
     *
     * @return the namespace
     */
    public PyObject getNamespace() {
        return namespace;
    }

    private Map<PyObject, PyObject> items() {
        return namespace.asMap();
    }

    private static String checkKey(Object key) {
        if (key == null) {
            throw new NullPointerException("key");
        }
        if (!(key instanceof String)) {
            String type = key instanceof PyObject ? PyObject.class.getName() : key.getClass().getName();
            throw new ClassCastException("keys are strings, not " + type);
        }
        if (((String) key).isEmpty()) {
            throw new IllegalArgumentException("key is empty");
        }
        return (String) key;
    }

    @Override
    public Object put(String name, Object value) {
        Object old = get(checkKey(name));
        Support.discard(namespace.callAttr("__setitem__", name, value));
        return old;
    }

    @Override
    public Object get(Object key) {
        String name = checkKey(key);
        return name.equals(BUILTINS) ? null : Origins.plain(items().get(name));
    }

    @Override
    public boolean containsKey(Object key) {
        String name = checkKey(key);
        return !name.equals(BUILTINS) && items().containsKey(name);
    }

    @Override
    public Object remove(Object key) {
        String name = checkKey(key);
        return name.equals(BUILTINS) ? null : Origins.plain(items().remove(name));
    }

    @Override
    public void clear() {
        for (PyObject key : items().keySet()) {
            String name = String.valueOf(key);
            if (!name.equals(BUILTINS)) {
                remove(name);
            }
        }
    }

    @Override
    public Set<Map.Entry<String, Object>> entrySet() {
        return new AbstractSet<Map.Entry<String, Object>>() {
            @Override
            public Iterator<Map.Entry<String, Object>> iterator() {
                Iterator<Map.Entry<PyObject, PyObject>> it = items().entrySet().iterator();
                return new Iterator<Map.Entry<String, Object>>() {
                    private Map.Entry<String, Object> next = advance();
                    private String last;

                    private Map.Entry<String, Object> advance() {
                        while (it.hasNext()) {
                            Map.Entry<PyObject, PyObject> e = it.next();
                            String name = String.valueOf(e.getKey());
                            if (!name.equals(BUILTINS)) {
                                return new Entry(name, Origins.plain(e.getValue()));
                            }
                        }
                        return null;
                    }

                    @Override
                    public boolean hasNext() {
                        return next != null;
                    }

                    @Override
                    public Map.Entry<String, Object> next() {
                        if (next == null) {
                            throw new java.util.NoSuchElementException();
                        }
                        Map.Entry<String, Object> e = next;
                        last = e.getKey();
                        next = advance();
                        return e;
                    }

                    @Override
                    public void remove() {
                        if (last == null) {
                            throw new IllegalStateException("next() has not been called");
                        }
                        PyBindings.this.remove(last);
                        last = null;
                    }
                };
            }

            @Override
            public int size() {
                return PyBindings.this.size();
            }
        };
    }

    @Override
    public int size() {
        return items().size() - (items().containsKey(BUILTINS) ? 1 : 0);
    }

    private final class Entry extends AbstractMap.SimpleEntry<String, Object> {
        private static final long serialVersionUID = 1L;

        Entry(String key, Object value) {
            super(key, value);
        }

        @Override
        public Object setValue(Object value) {
            super.setValue(value);
            return put(getKey(), value);
        }
    }
}
