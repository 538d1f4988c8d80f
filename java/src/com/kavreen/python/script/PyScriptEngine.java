package com.kavreen.python.script;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import java.io.IOException;
import java.io.Reader;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.Map;
import javax.script.AbstractScriptEngine;
import javax.script.Bindings;
import javax.script.Compilable;
import javax.script.CompiledScript;
import javax.script.Invocable;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptException;

/**
 * A {@code javax.script} engine that runs Python. Python starts on first use
 * when it has not started, as {@code Python.start} starts it with the module
 * path in the system property {@code pelsor.python.path} (or, without it,
 * the inherited {@code PYTHONPATH}).
 *
 * <p>The engine scope of a context is the scripts' module namespace: with
 * the engine's own bindings ({@link #createBindings()}, a {@link PyBindings})
 * it is that namespace itself; with any other {@link Bindings} the script
 * runs in a new namespace filled from them, and the names it leaves there are
 * copied back when it ends. A name that the engine scope lacks is looked up
 * in the global scope. The context's writer and error writer receive what
 * the script writes on {@code sys.stdout} and {@code sys.stderr}
 * ({@code print} included); the context's reader is not used.
 *
 * <p>{@link #eval(String)} runs the statements of the script and returns the
 * value of its last statement when that is an expression (as an interactive
 * session shows it), else null, copied into plain Java values as
 * {@link PyObject#toPlainJava()} does: a {@code Long} for an {@code int}, a
 * {@code Map} for a {@code dict}, a {@code PyObject} for an object that is not
 * plain data.
 *
 * <p>Every exception of a script, in {@code eval}, {@code invokeFunction} and
 * {@code invokeMethod} alike, is a {@link ScriptException} with the file
 * name ({@link ScriptEngine#FILENAME}, {@code <script>} by default), the line
 * where Python reported it (and, for a {@code SyntaxError}, the column), and
 * the original as its cause: the {@link PyException} of a Python error, or
 * the Java exception itself that a Java call in the script threw and the
 * script did not handle (a {@code NumberFormatException}, a
 * {@code FileNotFoundException}).
 *
 * <p>{@link #invokeMethod} and {@link #getInterface(Object, Class)} take a
 * {@code PyObject}, a {@code List}, {@code Map} or {@code Set} that an engine
 * returned (the method is then that of the Python object it was copied from,
 * and the copy does not change), or any other Java value, converted as a
 * call argument: a {@code String} is a Python {@code str}, a number an
 * {@code int} or {@code float}, another Java object the Python view of
 * itself. A method that the object lacks is a {@link NoSuchMethodException};
 * a null object an {@link IllegalArgumentException}.
 */
public final class PyScriptEngine extends AbstractScriptEngine implements Invocable, Compilable {
    private static final String DEFAULT_FILE_NAME = "<script>";
    private final PyScriptEngineFactory factory;

    PyScriptEngine(PyScriptEngineFactory factory) {
        this.factory = factory;
        context.setBindings(createBindings(), ScriptContext.ENGINE_SCOPE);
    }

    @Override
    public ScriptEngineFactory getFactory() {
        return factory;
    }

    /**
     * Returns new engine-scope bindings: a fresh module namespace.
     *
     * @return the bindings
     */
    @Override
    public Bindings createBindings() {
        return new PyBindings(Support.module().callAttr("new_namespace"));
    }

    @Override
    public Object eval(String script, ScriptContext ctx) throws ScriptException {
        requireNonNull(script, "script");
        requireNonNull(ctx, "context");
        return compiled(script, ctx).eval(ctx);
    }

    @Override
    public Object eval(Reader reader, ScriptContext ctx) throws ScriptException {
        return eval(read(reader), ctx);
    }

    @Override
    public CompiledScript compile(String script) throws ScriptException {
        requireNonNull(script, "script");
        return compiled(script, context);
    }

    @Override
    public CompiledScript compile(Reader script) throws ScriptException {
        return compile(read(script));
    }

    private Compiled compiled(String script, ScriptContext ctx) throws ScriptException {
        String fileName = fileName(ctx);
        try {
            return new Compiled(Support.module().callAttr("compile_script", script, fileName), fileName);
        } catch (Exception e) {
            throw scriptException(e, fileName);
        }
    }

    private static String fileName(ScriptContext ctx) {
        Object name = ctx.getAttribute(ScriptEngine.FILENAME);
        return name != null ? name.toString() : DEFAULT_FILE_NAME;
    }

    private static String read(Reader reader) throws ScriptException {
        requireNonNull(reader, "reader");
        StringBuilder text = new StringBuilder();
        char[] buffer = new char[8192];
        try {
            for (int n; (n = reader.read(buffer)) > 0; ) {
                text.append(buffer, 0, n);
            }
        } catch (IOException e) {
            throw new ScriptException(e);
        }
        return text.toString();
    }

    private static void requireNonNull(Object o, String what) {
        if (o == null) {
            throw new NullPointerException(what);
        }
    }

    // Calls `fn` with `args` in one crossing, with the context's writers and
    // global scope in force; `namespace` null stands for the context's
    // engine scope, which is then passed as the last argument.
    private Object inContext(ScriptContext ctx, String fileName, PyObject fn, Object... args) throws ScriptException {
        Bindings scope = ctx.getBindings(ScriptContext.ENGINE_SCOPE);
        PyObject support = Support.module();
        boolean copied = !(scope instanceof PyBindings);
        PyObject namespace = null;
        try {
            namespace = copied ? support.callAttr("new_namespace") : ((PyBindings) scope).getNamespace();
            if (copied && scope != null) {
                for (Map.Entry<String, Object> e : scope.entrySet()) {
                    Support.discard(namespace.callAttr("__setitem__", e.getKey(), e.getValue()));
                }
            }
            Object[] call = new Object[args.length + 4];
            call[0] = ctx.getWriter();
            call[1] = ctx.getErrorWriter();
            call[2] = ctx.getBindings(ScriptContext.GLOBAL_SCOPE);
            call[3] = fn;
            for (int i = 0; i < args.length; i++) {
                call[i + 4] = args[i] == NAMESPACE ? namespace : args[i];
            }
            return Origins.plain(support.callAttr("within", call));
        } catch (Exception e) {
            throw scriptException(e, fileName);
        } finally {
            if (copied && namespace != null) {
                if (scope != null) {
                    new PyBindings(namespace).forEach(scope::put);
                }
                namespace.close();
            }
        }
    }

    // Stands for the namespace among the arguments of inContext.
    private static final Object NAMESPACE = new Object();

    // Any exception of a script is a ScriptException, the original its
    // cause: a PyException, or a Java exception that Python code let through
    // (checked ones included, which no signature declares). The line is that
    // of the innermost frame of the script's file in the merged stack trace.
    private static ScriptException scriptException(Exception e, String fileName) {
        int line = -1;
        int column = -1;
        String file = fileName;
        PyObject exc = e instanceof PyException ? ((PyException) e).getPythonException() : null;
        if (exc != null && ((PyException) e).isInstance("SyntaxError")) {
            line = intAttribute(exc, "lineno");
            column = intAttribute(exc, "offset");
            PyObject f = exc.get("filename");
            if (f != null) {
                file = f.toString();
            }
        } else {
            for (StackTraceElement frame : e.getStackTrace()) {
                if (frame.getClassName().startsWith("<python>.") && fileName.equals(frame.getFileName())) {
                    line = frame.getLineNumber();
                    break;
                }
            }
        }
        String message = e instanceof PyException ? e.getMessage() : e.toString();
        ScriptException se = new ScriptException(message, file, line, column);
        se.initCause(e);
        return se;
    }

    private static int intAttribute(PyObject obj, String name) {
        try (PyObject value = obj.get(name)) {
            return value == null ? -1 : value.toInt();
        } catch (RuntimeException e) {
            return -1;
        }
    }

    /** A script compiled once, run at each eval. */
    private final class Compiled extends CompiledScript {
        private final PyObject code;
        private final String fileName;

        Compiled(PyObject code, String fileName) {
            this.code = code;
            this.fileName = fileName;
        }

        @Override
        public Object eval(ScriptContext ctx) throws ScriptException {
            requireNonNull(ctx, "context");
            try (PyObject run = Support.module().get("run")) {
                return inContext(ctx, fileName, run, code, NAMESPACE);
            }
        }

        @Override
        public ScriptEngine getEngine() {
            return PyScriptEngine.this;
        }
    }

    // ---- Invocable

    private PyObject function(String name) throws NoSuchMethodException {
        requireNonNull(name, "name");
        Bindings scope = context.getBindings(ScriptContext.ENGINE_SCOPE);
        Object fn = scope instanceof PyBindings
                ? ((PyBindings) scope).getNamespace().asMap().get(name)
                : scope == null ? null : scope.get(name);
        if (!(fn instanceof PyObject) || !callable((PyObject) fn)) {
            throw new NoSuchMethodException("no Python function " + name + " in the engine scope");
        }
        return (PyObject) fn;
    }

    private static boolean callable(PyObject obj) {
        try (PyObject builtins = Support.python().getBuiltins();
                PyObject result = builtins.callAttr("callable", obj)) {
            return result.toBoolean();
        }
    }

    private static PyObject method(PyObject target, String name) throws NoSuchMethodException {
        requireNonNull(name, "name");
        PyObject m = target.get(name);
        if (m == null || !callable(m)) {
            throw new NoSuchMethodException("no method " + name + " on " + target.repr());
        }
        return m;
    }

    // The Python object that stands for `thiz`: itself for a PyObject, the
    // script's object for a container that an engine copied from one, else
    // its conversion as an argument (a str for a String, a proxy for
    // another Java object).
    private static PyObject target(Object thiz) {
        if (thiz == null) {
            throw new IllegalArgumentException("no object to call a method of: null");
        }
        if (thiz instanceof PyObject) {
            return (PyObject) thiz;
        }
        PyObject origin = Origins.of(thiz);
        return origin != null ? origin : PyObject.fromJava(thiz);
    }

    @Override
    public Object invokeFunction(String name, Object... args) throws ScriptException, NoSuchMethodException {
        PyObject fn = function(name);
        return inContext(context, fileName(context), fn, args == null ? new Object[0] : args);
    }

    @Override
    public Object invokeMethod(Object thiz, String name, Object... args)
            throws ScriptException, NoSuchMethodException {
        requireNonNull(name, "name");
        PyObject target = target(thiz);
        PyObject m;
        try {
            m = method(target, name);
        } catch (NoSuchMethodException e) {
            throw e;
        } catch (Exception e) {
            // The lookup ran the object's own code, a property's or __getattr__'s.
            throw scriptException(e, fileName(context));
        }
        return inContext(context, fileName(context), m, args == null ? new Object[0] : args);
    }

    @Override
    public <T> T getInterface(Class<T> clasz) {
        return implementation(null, clasz);
    }

    @Override
    public <T> T getInterface(Object thiz, Class<T> clasz) {
        return implementation(target(thiz), clasz);
    }

    // The interface implemented by the functions of the engine scope (or the
    // methods of `target`); null when one of its methods has none.
    private <T> T implementation(PyObject target, Class<T> clasz) {
        if (clasz == null || !clasz.isInterface()) {
            throw new IllegalArgumentException("not an interface: " + clasz);
        }
        for (Method m : clasz.getMethods()) {
            if (!Modifier.isAbstract(m.getModifiers())) {
                continue;
            }
            try {
                if (target == null) {
                    function(m.getName());
                } else {
                    method(target, m.getName());
                }
            } catch (NoSuchMethodException e) {
                return null;
            }
        }
        InvocationHandler handler = (proxy, m, args) -> {
            if (m.getDeclaringClass() == Object.class) {
                switch (m.getName()) {
                    case "equals":
                        return proxy == args[0];
                    case "hashCode":
                        return System.identityHashCode(proxy);
                    default:
                        return "Python implementation of " + clasz.getName();
                }
            }
            PyObject fn = target == null ? function(m.getName()) : method(target, m.getName());
            try (PyObject result = fn.call(args == null ? new Object[0] : args)) {
                return result(result, m.getReturnType());
            }
        };
        return clasz.cast(Proxy.newProxyInstance(clasz.getClassLoader(), new Class<?>[] {clasz}, handler));
    }

    private static final Class<?>[][] BOXES = {
        {boolean.class, Boolean.class}, {byte.class, Byte.class}, {char.class, Character.class},
        {short.class, Short.class}, {int.class, Integer.class}, {long.class, Long.class},
        {float.class, Float.class}, {double.class, Double.class},
    };

    private static Object result(PyObject value, Class<?> type) {
        if (type == void.class) {
            return null;
        }
        if (type == Object.class) {
            return value == null ? null : value.toPlainJava();
        }
        if (value == null) {
            if (type.isPrimitive()) {
                throw new NullPointerException("a Python function returned None for " + type.getName());
            }
            return null;
        }
        if (type == PyObject.class) {
            return PyObject.fromJava(value);
        }
        for (Class<?>[] box : BOXES) {
            if (box[0] == type) {
                return value.toJava(box[1]);
            }
        }
        return value.toJava(type);
    }
}
