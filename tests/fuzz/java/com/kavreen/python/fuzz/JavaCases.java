package com.kavreen.python.fuzz;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.math.BigInteger;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;

/**
 * The cases of the Java side: random Java values through every call form,
 * typed call, view and conversion, checked against what the library
 * promises. A broken promise throws {@link Failure}.
 */
final class JavaCases {
    static final class Failure extends RuntimeException {
        Failure(String message, Throwable cause) {
            super(message, cause);
        }
    }

    private final PyObject callees;
    private final PyObject echo;
    private final PyObject echoAll;
    private final PyObject raiseWith;
    private final PyObject len;
    private final PyObject pythonValue;
    private final StringBuilder log = new StringBuilder();

    JavaCases(Python py) {
        callees = py.getModule("fuzz_callees");
        echo = callees.get("echo");
        echoAll = callees.get("echo_all");
        raiseWith = callees.get("raise_with");
        pythonValue = callees.get("python_value");
        len = py.getBuiltins().get("len");
    }

    /** What the case did so far, for the report of a failure. */
    String log() {
        return log.toString();
    }

    void run(Random random) {
        log.setLength(0);
        Values v = new Values(random, pythonValue);
        switch (v.below(7)) {
            case 0:
                roundTrip(v.value(0));
                break;
            case 1:
                plainRoundTrip(v.chance(6) ? v.cyclic() : v.plain(0));
                break;
            case 2:
                callForms(v);
                break;
            case 3:
                typed(v);
                break;
            case 4:
                views(v);
                break;
            case 5:
                closed(v);
                break;
            default:
                toPlain(v.python(false));
        }
    }

    private void note(String step, Object value) {
        log.append(step).append(' ').append(Describe.of(value)).append('\n');
    }

    // Runs one step and checks that it either returns or throws an exception
    // of a kind the API documents, with a message that says something.
    private interface Step<T> {
        T run();
    }

    private <T> Outcome<T> attempt(String step, Step<T> body) {
        log.append("  ").append(step).append('\n');
        try {
            return new Outcome<>(body.run(), null);
        } catch (PyException e) {
            if (e.getPythonType() == null || e.getMessage() == null) {
                throw new Failure(step + ": a PyException without its Python type or text", e);
            }
            return new Outcome<>(null, e);
        } catch (ClassCastException | IllegalStateException | IllegalArgumentException | NullPointerException
                 | IndexOutOfBoundsException | UnsupportedOperationException e) {
            if (e.getMessage() == null || e.getMessage().isEmpty()) {
                throw new Failure(step + ": " + e.getClass().getName() + " without a message", e);
            }
            return new Outcome<>(null, e);
        } catch (RuntimeException | Error e) {
            throw new Failure(step + ": " + e, e);
        }
    }

    static final class Outcome<T> {
        final T value;
        final RuntimeException error;

        Outcome(T value, RuntimeException error) {
            this.value = value;
            this.error = error;
        }

        boolean ok() {
            return error == null;
        }

        String kind() {
            return error == null ? "a value" : error.getClass().getSimpleName();
        }
    }

    private static void check(boolean promise, String what) {
        if (!promise) {
            throw new Failure(what, null);
        }
    }

    /** The class that gives a Java value back exactly, or null where there is none. */
    private static Class<?> naturalClass(Object x) {
        if (x == null || x instanceof PyObject || x instanceof Collection || x instanceof Map) {
            return null;
        }
        return x.getClass();
    }

    private void roundTrip(Object x) {
        note("roundTrip", x);
        boolean closedArgument = x instanceof PyObject && ((PyObject) x).isClosed();
        Outcome<PyObject> made = attempt("fromJava", () -> PyObject.fromJava(x));
        if (closedArgument) {
            check(made.error instanceof IllegalStateException, "fromJava of a closed PyObject gave " + made.kind());
            return;
        }
        check(made.ok(), "fromJava failed: " + made.error);
        Class<?> natural = naturalClass(x);
        if (natural != null && made.value != null) {
            Outcome<?> back = attempt("toJava(" + natural.getSimpleName() + ")", () -> made.value.toJava(natural));
            check(back.ok() && Same.exactly(x, back.value), "toJava(" + natural.getName() + ") gave "
                + (back.ok() ? Describe.of(back.value) : back.error.toString()));
            Outcome<?> typed = attempt("echo.callAs", () -> echo.callAs(natural, x));
            check(typed.ok() && Same.exactly(x, typed.value),
                  "echo.callAs(" + natural.getName() + ") gave " + (typed.ok() ? Describe.of(typed.value) : typed.error));
        }
        Outcome<Object> asObject = attempt("echo.callAs(Object)", () -> echo.callAs(Object.class, x));
        if (x instanceof PyObject) {
            // A Python object meets Object as toJava(Object.class) converts it.
            Outcome<Object> expected = attempt("toJava(Object)", () -> ((PyObject) x).toJava(Object.class));
            check(asObject.ok() == expected.ok() && Same.outcome(expected.value, asObject.value),
                  "echo.callAs(Object) gave " + describe(asObject) + ", toJava(Object) " + describe(expected));
        } else {
            check(asObject.ok(), "echo.callAs(Object) failed: " + asObject.error);
            check(Same.asObject(x, asObject.value), "echo.callAs(Object) gave " + Describe.of(asObject.value));
        }
        if (made.value != null) {
            made.value.close();
        }
    }

    private void plainRoundTrip(Object x) {
        note("plainRoundTrip", x);
        Outcome<PyObject> made = attempt("fromPlainJava", () -> PyObject.fromPlainJava(x));
        if (!made.ok()) {
            check(Same.holdsItself(x), "fromPlainJava of acyclic data failed: " + made.error);
            return;
        }
        if (made.value == null) {
            check(x == null, "fromPlainJava gave None");
            return;
        }
        if (Same.holdsPyObject(x)) {
            // What toPlainJava makes of a Python object of any kind is not
            // the plain data it was given.
            made.value.close();
            return;
        }
        Outcome<Object> back = attempt("toPlainJava", made.value::toPlainJava);
        if (Same.holdsItself(x)) {
            check(!back.ok(), "toPlainJava of a container holding itself returned");
        } else {
            check(back.ok() && Same.plain(x, back.value),
                  "toPlainJava gave " + (back.ok() ? Describe.of(back.value) : back.error));
        }
        made.value.close();
    }

    // The arguments as echo_all must have received them, then through every
    // call form: the same arguments arrive, and a raising callee's exception
    // keeps its type.
    private void callForms(Values v) {
        Object[] args = v.arguments();
        note("callForms", args);
        List<Object> positional = new ArrayList<>();
        List<Kwarg> keywords = new ArrayList<>();
        boolean closedArgument = false;
        for (Object a : args) {
            if (a instanceof Kwarg) {
                keywords.add((Kwarg) a);
            } else {
                positional.add(a);
            }
            Object value = a instanceof Kwarg ? ((Kwarg) a).value : a;
            closedArgument |= value instanceof PyObject && ((PyObject) value).isClosed();
        }
        // A closed PyObject deeper down fails only what reads it (the repr of
        // raise_with's message).
        boolean closedInside = Same.holdsClosed(args);
        boolean repeatedKey = keywords.stream().map(k -> k.key).distinct().count() < keywords.size();
        for (int form = 0; form < 4; ++form) {
            int f = form;
            Outcome<PyObject> r = attempt("form " + form, () -> {
                switch (f) {
                    case 0:
                        return echoAll.call(args);
                    case 1:
                        return callees.callAttr("echo_all", args);
                    case 2:
                        return echoAll.callAs(PyObject.class, args);
                    default:
                        return callees.callAttrAs("echo_all", PyObject.class, args);
                }
            });
            if (closedArgument) {
                check(r.error instanceof IllegalStateException, "a closed argument gave " + r.kind());
                continue;
            }
            if (repeatedKey) {
                check(r.error instanceof PyException && ((PyException) r.error).isInstance("SyntaxError"),
                      "a repeated keyword gave " + describe(r));
                continue;
            }
            check(r.ok(), "echo_all failed: " + r.error);
            List<PyObject> got = r.value.asList();
            List<PyObject> gotArgs = got.get(0).asList();
            Map<PyObject, PyObject> gotKwargs = got.get(1).asMap();
            check(gotArgs.size() == positional.size(), "echo_all got " + gotArgs.size() + " arguments");
            for (int i = 0; i < positional.size(); ++i) {
                arrived(positional.get(i), gotArgs.get(i), "argument " + i);
            }
            check(gotKwargs.size() == keywords.size(), "echo_all got " + gotKwargs.size() + " keywords");
            for (Kwarg k : keywords) {
                check(gotKwargs.containsKey(k.key), "keyword " + Describe.of(k.key) + " lost");
                arrived(k.value, gotKwargs.get(k.key), "keyword " + Describe.of(k.key));
            }
            r.value.close();
        }
        int kind = v.below(100);
        Object[] raising = new Object[args.length + 1];
        raising[0] = kind;
        System.arraycopy(args, 0, raising, 1, args.length);
        Outcome<PyObject> raised = attempt("raise_with", () -> raiseWith.call(raising));
        check(!raised.ok(), "raise_with returned");
        if (!closedArgument && !repeatedKey && !closedInside) {
            String name = callees.callAttr("raised_name", kind).toString();
            check(raised.error instanceof PyException && ((PyException) raised.error).isInstance(name),
                  "raise_with gave " + raised.error + ", not " + name);
        }
    }

    private void arrived(Object sent, PyObject got, String what) {
        Class<?> natural = naturalClass(sent);
        if (sent == null) {
            check(got == null, what + ": null arrived as " + Describe.of(got));
        } else if (sent instanceof PyObject) {
            check(got != null && got.id() == ((PyObject) sent).id(), what + ": a PyObject arrived as another object");
        } else if (natural == null) {
            // A Java collection crosses as a proxy of itself.
            check(got != null && got.toJava(Object.class) == sent, what + ": a collection arrived as another object");
        } else {
            Object back = got.toJava(natural);
            check(Same.exactly(sent, back), what + ": arrived as " + Describe.of(back));
        }
    }

    private static final Class<?>[] TARGETS = {Object.class, PyObject.class, String.class, Boolean.class,
        Byte.class, Short.class, Integer.class, Long.class, Float.class, Double.class, Character.class,
        BigInteger.class, List.class, Map.class, Set.class, Collection.class, Iterable.class, byte[].class,
        int[].class, double[].class, char[].class, Object[].class, boolean.class, byte.class, short.class,
        int.class, long.class, float.class, double.class, char.class, Number.class, CharSequence.class,
        Runnable.class};

    // toJava, callAs in both forms and the primitive readers must agree.
    private void typed(Values v) {
        PyObject p = v.chance(2) ? v.python(false) : v.chance(2) ? null : PyObject.fromJava(v.scalar());
        Class<?> klass = v.pick(TARGETS);
        note("typed " + klass.getName(), p);
        Outcome<Object> direct = p == null ? new Outcome<>(null, null) : attempt("toJava", () -> p.toJava(klass));
        Outcome<Object> called = attempt("callAs", () -> echo.callAs(klass, p));
        Outcome<Object> varargs = attempt("callAs varargs", () -> echo.callAs(klass, new Object[] {p}));
        Outcome<Object> attr = attempt("callAttrAs", () -> callees.callAttrAs("echo", klass, p));
        if (p == null && klass.isPrimitive()) {
            check(!called.ok() && !varargs.ok() && !attr.ok(), "None as " + klass + " returned");
            return;
        }
        for (Outcome<Object> o : Arrays.asList(called, varargs, attr)) {
            check(o.ok() == direct.ok() && Same.outcome(direct.value, o.value),
                  "toJava gave " + describe(direct) + " but a typed call " + describe(o));
        }
        if (p != null && klass.isPrimitive()) {
            Outcome<Object> reader = attempt("reader", () -> Same.readPrimitive(p, klass));
            check(reader.ok() == direct.ok() && Same.outcome(direct.value, reader.value),
                  "toJava gave " + describe(direct) + " but the primitive reader " + describe(reader));
        }
        if (p != null) {
            p.close();
        }
    }

    private static String describe(Outcome<?> o) {
        return o.ok() ? Describe.of(o.value) : o.error.toString();
    }

    // Random changes through a live view, mirrored on a Java list where the
    // view is a list: both agree after every step, and with Python's len().
    private void views(Values v) {
        PyObject p = v.chance(3) ? v.python(false) : PyObject.fromPlainJava(v.plain(1));
        note("views", p);
        if (p == null) {
            return;
        }
        int kind = v.below(4);
        Outcome<Object> view = attempt("view " + kind, () -> {
            switch (kind) {
                case 0:
                    return p.asList();
                case 1:
                    return p.asMap();
                case 2:
                    return p.asSet();
                default:
                    return p.asIterable();
            }
        });
        if (!view.ok()) {
            check(view.error instanceof ClassCastException || view.error instanceof PyException,
                  "a view of the wrong kind gave " + view.kind());
            return;
        }
        if (kind == 0) {
            listOps(v, p, Same.<List<PyObject>>cast(view.value));
        } else if (kind == 1) {
            mapOps(v, p, Same.<Map<PyObject, PyObject>>cast(view.value));
        } else if (kind == 2) {
            setOps(v, p, Same.<Set<PyObject>>cast(view.value));
        } else {
            int n = 0;
            for (Iterator<PyObject> it = Same.<Iterable<PyObject>>cast(view.value).iterator(); it.hasNext() && n < 50;) {
                Outcome<PyObject> item = attempt("next", it::next);
                if (!item.ok()) {
                    break;
                }
                ++n;
            }
        }
        p.close();
    }

    private int pyLen(PyObject p) {
        return len.call(p).toInt();
    }

    private void listOps(Values v, PyObject p, List<PyObject> list) {
        Outcome<Integer> size = attempt("size", list::size);
        if (!size.ok()) {
            return;
        }
        List<String> mirror = new ArrayList<>();
        for (PyObject item : list) {
            mirror.add(reprOf(item));
        }
        for (int step = 0; step < 6; ++step) {
            int n = mirror.size();
            int index = v.chance(3) ? v.pick(new Integer[] {-1, n, n + 1, Integer.MAX_VALUE, Integer.MIN_VALUE})
                                    : n == 0 ? 0 : v.below(n);
            Object x = v.scalar();
            String xRepr = reprOf(PyObject.fromJava(x));
            int op = v.below(5);
            note("  list op " + op + " at " + index, x);
            Outcome<Object> done = attempt("list op", () -> {
                switch (op) {
                    case 0:
                        return list.add(PyObject.fromJava(x));
                    case 1:
                        list.add(index, PyObject.fromJava(x));
                        return null;
                    case 2:
                        return list.set(index, PyObject.fromJava(x));
                    case 3:
                        return list.remove(index);
                    default:
                        return list.get(index);
                }
            });
            Outcome<Object> mirrored = attempt("mirror", () -> {
                switch (op) {
                    case 0:
                        return mirror.add(xRepr);
                    case 1:
                        mirror.add(index, xRepr);
                        return null;
                    case 2:
                        return mirror.set(index, xRepr);
                    case 3:
                        return mirror.remove(index);
                    default:
                        return mirror.get(index);
                }
            });
            if (done.error instanceof UnsupportedOperationException || done.error instanceof ClassCastException
                || done.error instanceof NullPointerException || done.error instanceof PyException) {
                if (mirrored.ok() && op != 4) {
                    // An immutable sequence, or one of items of a single type
                    // (bytearray): the mirror's change is undone.
                    mirror.clear();
                    for (PyObject item : list) {
                        mirror.add(reprOf(item));
                    }
                }
                continue;
            }
            check(done.ok() == mirrored.ok(), "the view gave " + done.kind() + ", a Java list " + mirrored.kind());
            check(list.size() == mirror.size() && list.size() == pyLen(p), "the view's size is " + list.size()
                + ", a Java list's " + mirror.size() + ", len() " + pyLen(p));
        }
        // Only a list keeps what it was given as it was (a bytearray keeps
        // False as 0).
        boolean unstable = !p.type().repr().equals("<class 'list'>");
        for (PyObject item : list) {
            unstable |= item != null && item.id() == p.id();
        }
        // The text of a list that holds itself changes with the list.
        for (int i = 0; i < mirror.size() && !unstable; ++i) {
            check(reprOf(list.get(i)).equals(mirror.get(i)), "item " + i + " is " + reprOf(list.get(i)) + ", not "
                + mirror.get(i));
        }
    }

    private void mapOps(Values v, PyObject p, Map<PyObject, PyObject> map) {
        for (int step = 0; step < 6; ++step) {
            Object key = v.scalar();
            Object value = v.value(2);
            int op = v.below(4);
            note("  map op " + op + " key", key);
            attempt("map op", () -> {
                switch (op) {
                    case 0:
                        return map.put(PyObject.fromJava(key), PyObject.fromJava(value));
                    case 1:
                        return map.get(key);
                    case 2:
                        return map.remove(key);
                    default:
                        return map.containsKey(key);
                }
            });
            Outcome<Integer> size = attempt("size", map::size);
            check(!size.ok() || size.value == pyLen(p), "the map view's size differs from len()");
        }
        attempt("entries", () -> new ArrayList<>(map.entrySet()));
    }

    private void setOps(Values v, PyObject p, Set<PyObject> set) {
        for (int step = 0; step < 6; ++step) {
            Object x = v.scalar();
            int op = v.below(3);
            note("  set op " + op, x);
            Outcome<Boolean> r = attempt("set op", () -> {
                switch (op) {
                    case 0:
                        return set.add(PyObject.fromJava(x));
                    case 1:
                        return set.remove(x);
                    default:
                        return set.contains(x);
                }
            });
            // NaN is found in a set by identity only, and a new float is no NaN already there.
            boolean nan = x instanceof Float && ((Float) x).isNaN() || x instanceof Double && ((Double) x).isNaN();
            if (r.ok() && op == 0 && !nan) {
                check(set.contains(x), "a set view lost what it added");
            }
            Outcome<Integer> size = attempt("size", set::size);
            check(!size.ok() || size.value == pyLen(p), "the set view's size differs from len()");
        }
    }

    private static String reprOf(PyObject item) {
        if (item == null) {
            return "None";
        }
        try {
            return item.repr();
        } catch (PyException e) {
            return "<repr raised " + e.getPythonType() + ">";  // an int of more digits than str() allows
        }
    }

    // Every use of a closed PyObject is an IllegalStateException, also as an
    // argument, a keyword's value and an element of an argument array.
    private void closed(Values v) {
        PyObject c = v.python(true);
        note("closed", c);
        if (c == null) {
            return;
        }
        int op = v.below(12);
        Outcome<Object> r = attempt("closed op " + op, () -> {
            switch (op) {
                case 0:
                    return c.toString();
                case 1:
                    return c.repr();
                case 2:
                    return c.call();
                case 3:
                    return c.toJava(Object.class);
                case 4:
                    return c.toPlainJava();
                case 5:
                    return c.asList();
                case 6:
                    return c.hashCode();
                case 7:
                    return echo.call(c);
                case 8:
                    return echo.call(new Kwarg("x", c));
                case 9:
                    return echo.callAs(Object.class, c);
                case 10:
                    return c.get("__class__");
                default:
                    return c.equals(echo);
            }
        });
        check(r.error instanceof IllegalStateException, "closed op " + op + " gave " + r.kind());
        // Inside an array Python reads the element itself, when it reads it.
        Object[] holder = {c};
        Outcome<PyObject> inArray = attempt("closed in Object[]", () -> echo.call(holder).callAttr("__getitem__", 0));
        check(!inArray.ok() && (inArray.error instanceof IllegalStateException
                                || inArray.error instanceof PyException
                                       && ((PyException) inArray.error).isInstance("ValueError")),
              "a closed PyObject read from an Object[] gave " + inArray.kind());
    }

    private void toPlain(PyObject p) {
        note("toPlain", p);
        if (p == null) {
            return;
        }
        Outcome<Object> r = attempt("toPlainJava", p::toPlainJava);
        if (r.ok()) {
            check(Same.isPlain(r.value), "toPlainJava gave " + Describe.of(r.value));
        }
        p.close();
    }
}
