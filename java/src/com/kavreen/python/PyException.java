package com.kavreen.python;

import java.util.Arrays;
import java.util.function.Supplier;

/**
 * A Python exception that reached Java. Its message is the one-line Python
 * text ("ValueError: bad value") and its stack trace shows the Python frames,
 * as classes whose names begin with {@code <python>.}, between the Java ones.
 *
 * <p>An exception that the library made from a Python exception also tells
 * the Python type ({@link #getPythonType()}), answers Python's instance test
 * ({@link #isInstance(String)}), and gives the Python exception object itself
 * ({@link #getPythonException()}). Its {@link #getCause() cause} is what
 * Python prints as the cause: the exception named by {@code raise ... from},
 * else the one being handled when it was raised (unless
 * {@code from None} suppressed it), as a {@code PyException} of its own or,
 * when the cause was a Java exception raised into Python, as that Java
 * exception.
 *
 * <p>{@code SystemExit} and {@code KeyboardInterrupt} arrive like any other
 * exception: the process does not exit.
 *
 * <p>A Java exception that Java code called from Python threw, and that the
 * Python code did not handle, comes back to the Java caller as itself, with
 * the Python frames in its stack trace: not as a {@code PyException}. A
 * checked one ({@code IOException}, say) then leaves a method that does not
 * declare it, and {@code javac} rejects {@code catch (IOException e)} around
 * the call. {@link #declaring(Class, Supplier)} declares it for the
 * compiler:
 *
 * <pre>{@code
 * try {
 *     PyException.declaring(IOException.class, () -> py.exec("load_config()"));
 * } catch (IOException e) {
 *     // what FileInputStream threw inside load_config
 * }
 * }</pre>
 *
 * <p>Without it, {@code catch (Exception e)} catches the exception, and
 * {@code e instanceof IOException} tells it apart.
 */
public class PyException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    // The Python exception, while this process lives; not serialised.
    private transient volatile PyObject python;
    /** The qualified name of the Python exception's type, once read; kept when serialised. */
    private volatile String pythonType;

    /**
     * Creates an exception with the given message. It stands for no Python
     * exception object: {@link #getPythonType()} and
     * {@link #getPythonException()} give null.
     *
     * @param message the text of the exception
     */
    public PyException(String message) {
        super(message);
    }

    // Called by native code right after the constructor, for an exception
    // made from a Python exception: the Python frames, most recent first,
    // above the frames that the constructor recorded.
    void addPythonFrames(StackTraceElement[] python) {
        StackTraceElement[] own = getStackTrace();
        StackTraceElement[] merged = Arrays.copyOf(python, python.length + own.length);
        System.arraycopy(own, 0, merged, python.length, own.length);
        setStackTrace(merged);
    }

    // Called by native code, once, right after the constructor, for an
    // exception made from a Python exception.
    void attachPython(long handle, Throwable cause) {
        python = PyObject.wrap(handle);
        if (cause != null) {
            initCause(cause);
        }
    }

    /**
     * Returns the qualified name of the Python exception's type: its module,
     * a dot and its qualified name ({@code "json.decoder.JSONDecodeError"}),
     * or the bare name for a builtin ({@code "ValueError"}).
     *
     * @return the type name, or null when this exception stands for no
     *     Python exception
     */
    public String getPythonType() {
        String type = pythonType;
        PyObject p = python;
        if (type == null && p != null) {
            try (PyObject t = p.type();
                    PyObject module = t.get("__module__");
                    PyObject name = t.get("__qualname__")) {
                String m = String.valueOf(module);
                type = m.equals("builtins") ? String.valueOf(name) : m + "." + name;
            }
            pythonType = type;
        }
        return type;
    }

    // The type name is read from Python at most once, and before the
    // exception is serialised, since the Python object is not.
    private void writeObject(java.io.ObjectOutputStream out) throws java.io.IOException {
        getPythonType();
        out.defaultWriteObject();
    }

    /**
     * Returns the Python exception object, with its arguments, attributes and
     * traceback ({@code get("lineno")} of a {@code SyntaxError}, for
     * example). It is the same {@code PyObject} at every call: closing it
     * ends {@link #isInstance} too.
     *
     * @return the exception object, or null when this exception stands for
     *     no Python exception (one made by Java code, or one that was
     *     serialised)
     */
    public PyObject getPythonException() {
        return python;
    }

    /**
     * Tells whether the Python exception is an instance of the named class,
     * as Python's {@code isinstance} would: subclasses count, so a
     * {@code json.JSONDecodeError} is a {@code "ValueError"} and every
     * exception is a {@code "BaseException"}. A builtin is named by its bare
     * name, any other class by its module and qualified name, either where it
     * is defined ({@code "json.decoder.JSONDecodeError"}) or where an imported
     * module makes it available ({@code "json.JSONDecodeError"}). Nothing is
     * imported to answer: a class of a module that is not imported is never
     * matched.
     *
     * @param typeName the class's name
     * @return true if the exception is an instance of the class
     * @throws NullPointerException if {@code typeName} is null
     */
    public boolean isInstance(String typeName) {
        if (typeName == null) {
            throw new NullPointerException("typeName");
        }
        PyObject p = python;
        if (p == null) {
            return typeName.equals(getPythonType());
        }
        p.acquire();
        try {
            return isInstanceNative(p, typeName);
        } finally {
            p.release();
        }
    }

    /**
     * Tells whether the Python exception is an instance of a Python class (or
     * of any class of a tuple), by Python's {@code isinstance}.
     *
     * @param type the class, or a tuple of classes
     * @return true if the exception is an instance
     * @throws NullPointerException if {@code type} is null
     * @throws PyException with {@code TypeError} if {@code type} is no class
     */
    public boolean isInstance(PyObject type) {
        if (type == null) {
            throw new NullPointerException("type");
        }
        PyObject p = python;
        if (p == null) {
            return false;
        }
        try (PyObject builtins = Python.getInstance().getBuiltins();
                PyObject result = builtins.callAttr("isinstance", p, type)) {
            return result.toBoolean();
        }
    }

    /**
     * Runs {@code action} and returns its result, declaring the checked
     * exception {@code type} that Java code called from Python may throw
     * through it, so that a {@code catch} of that type compiles around the
     * call. Nothing is wrapped or changed: every exception leaves as it was
     * thrown, that type and any other.
     *
     * @param <T> the result type
     * @param <X> the exception type to declare
     * @param type the class of the exception, such as {@code IOException.class}
     * @param action the calls into Python
     * @return what {@code action} returned
     * @throws X when a Java exception of that type comes back through Python
     * @throws NullPointerException if {@code type} or {@code action} is null
     */
    public static <T, X extends Throwable> T declaring(Class<X> type, Supplier<T> action) throws X {
        if (type == null) {
            throw new NullPointerException("type");
        }
        if (action == null) {
            throw new NullPointerException("action");
        }
        return action.get();
    }

    /**
     * Runs {@code action}, declaring the checked exception {@code type}, as
     * {@link #declaring(Class, Supplier)} does for an action without a
     * result ({@code () -> py.exec(code)}).
     *
     * @param <X> the exception type to declare
     * @param type the class of the exception
     * @param action the calls into Python
     * @throws X when a Java exception of that type comes back through Python
     * @throws NullPointerException if {@code type} or {@code action} is null
     */
    public static <X extends Throwable> void declaring(Class<X> type, Runnable action) throws X {
        if (action == null) {
            throw new NullPointerException("action");
        }
        declaring(type, () -> {
            action.run();
            return null;
        });
    }

    private static native boolean isInstanceNative(PyObject value, String typeName);
}
