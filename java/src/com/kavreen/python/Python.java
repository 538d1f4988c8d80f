package com.kavreen.python;

/**
 * The embedded Python interpreter. Start it once with {@link #start(String)},
 * then reach Python code through {@link #getInstance()}.
 *
 * <p>The native library is loaded from the path in the system property
 * {@code pelsor.library} when it is set, else by its name
 * {@code pelsor_java-3.8} from {@code java.library.path}.
 */
public final class Python {
    /** The system property that names the native library's file. */
    public static final String LIBRARY_PROPERTY = "pelsor.library";
    /** The library's name as {@link System#loadLibrary} takes it. */
    public static final String LIBRARY_NAME = "pelsor_java-3.8";

    // Read without the lock by requireStarted() on the paths of PyObject.
    private static volatile Python instance;
    private static boolean libraryLoaded;

    private Python() {}

    /**
     * Starts Python, unless it has already started. In a process that Java
     * started, {@code pythonPath} becomes {@code PYTHONPATH}: a list of
     * directories separated by {@code :}, which must include the directory of
     * the {@code java} package. In a process that Python started, the
     * interpreter already runs and the path is not used.
     *
     * @param pythonPath the module search path, or null to keep the inherited
     *     environment
     * @return the interpreter
     * @throws PyException if Python cannot start
     */
    public static synchronized Python start(String pythonPath) {
        if (instance == null) {
            loadLibrary();
            startNative(null, pythonPath);
            // The cleaner thread starts with the interpreter rather than with
            // the first PyObject, so that the process's threads do not change
            // under code that is already running.
            Handles.start();
            instance = new Python();
        }
        return instance;
    }

    /**
     * Tells whether Python has started.
     *
     * @return true after a successful {@link #start(String)}
     */
    public static synchronized boolean isStarted() {
        return instance != null;
    }

    /**
     * Returns the started interpreter.
     *
     * @return the interpreter
     * @throws IllegalStateException if Python has not started
     */
    public static synchronized Python getInstance() {
        if (instance == null) {
            throw new IllegalStateException("Python is not started: call Python.start first");
        }
        return instance;
    }

    /**
     * Imports a module, as {@code importlib.import_module} does.
     *
     * @param name the absolute module name, dotted for a submodule
     * @return the module
     * @throws NullPointerException if {@code name} is null
     * @throws PyException if the import fails
     */
    public PyObject getModule(String name) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        return PyObject.wrap(getModuleNative(name));
    }

    /**
     * Returns the module {@code builtins}.
     *
     * @return the builtins module
     */
    public PyObject getBuiltins() {
        return getModule("builtins");
    }

    static void requireStarted() {
        if (instance == null) {
            throw new IllegalStateException("Python is not started: call Python.start first");
        }
    }

    static synchronized void loadLibrary() {
        if (libraryLoaded) {
            return;
        }
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(LIBRARY_NAME);
        }
        libraryLoaded = true;
    }

    // ---- Code strings: Python source run from Java.

    /**
     * Evaluates a Python expression in the namespace of the module
     * {@code __main__}.
     *
     * @param expression the expression, as Python's {@code eval} takes it
     * @return its value, or null for None
     * @throws NullPointerException if {@code expression} is null
     * @throws PyException if it does not compile ({@code SyntaxError}, whose
     *     message names the line) or raises; its stack trace shows the
     *     expression's frame under the file name {@code <string>}
     */
    public PyObject eval(String expression) {
        return eval(expression, null, null);
    }

    /**
     * Evaluates a Python expression in the given namespace.
     *
     * @param expression the expression
     * @param namespace a Python {@code dict} or module whose names the
     *     expression sees (its globals), or null for {@code __main__}'s
     * @return its value, or null for None
     * @throws NullPointerException if {@code expression} is null
     * @throws PyException if it does not compile or raises, or with
     *     {@code TypeError} if the namespace is neither a dict nor a module
     * @throws IllegalStateException if {@code namespace} is closed
     */
    public PyObject eval(String expression, PyObject namespace) {
        return eval(expression, namespace, null);
    }

    /**
     * Evaluates a Python expression in the given namespace, naming it
     * {@code fileName} in tracebacks and in the message of a
     * {@code SyntaxError}.
     *
     * @param expression the expression
     * @param namespace a Python {@code dict} or module, or null for
     *     {@code __main__}'s
     * @param fileName the file name that tracebacks show, or null for
     *     {@code <string>}
     * @return its value, or null for None
     * @throws NullPointerException if {@code expression} is null
     * @throws PyException if it does not compile or raises
     */
    public PyObject eval(String expression, PyObject namespace, String fileName) {
        return run(requireSource(expression, "expression"), fileName, true, namespace);
    }

    /**
     * Runs Python statements in the namespace of the module {@code __main__},
     * as a script runs: the names they bind become its globals.
     *
     * @param code the statements
     * @throws NullPointerException if {@code code} is null
     * @throws PyException if they do not compile or raise
     */
    public void exec(String code) {
        exec(code, null, null);
    }

    /**
     * Runs Python statements in the given namespace.
     *
     * @param code the statements
     * @param namespace a Python {@code dict} or module whose names the code
     *     reads and binds, or null for {@code __main__}'s
     * @throws NullPointerException if {@code code} is null
     * @throws PyException if they do not compile or raise
     */
    public void exec(String code, PyObject namespace) {
        exec(code, namespace, null);
    }

    /**
     * Runs Python statements in the given namespace, naming them
     * {@code fileName} in tracebacks.
     *
     * @param code the statements
     * @param namespace a Python {@code dict} or module, or null for
     *     {@code __main__}'s
     * @param fileName the file name that tracebacks show, or null for
     *     {@code <string>}
     * @throws NullPointerException if {@code code} is null
     * @throws PyException if they do not compile or raise
     */
    public void exec(String code, PyObject namespace, String fileName) {
        PyObject none = run(requireSource(code, "code"), fileName, false, namespace);
        if (none != null) {
            none.close();
        }
    }

    /**
     * Compiles Python source once, for {@link #eval(PyObject, PyObject)} to
     * run many times, as Python's {@code compile} does.
     *
     * @param source the source
     * @param fileName the file name that tracebacks show, or null for
     *     {@code <string>}
     * @param mode {@code "exec"} for statements, {@code "eval"} for one
     *     expression
     * @return the code object
     * @throws NullPointerException if {@code source} is null
     * @throws IllegalArgumentException if {@code mode} is neither
     * @throws PyException if the source does not compile
     */
    public PyObject compile(String source, String fileName, String mode) {
        requireSource(source, "source");
        boolean expression = "eval".equals(mode);
        if (!expression && !"exec".equals(mode)) {
            throw new IllegalArgumentException("mode must be \"exec\" or \"eval\", not " + mode);
        }
        return PyObject.wrap(compileNative(source, fileName, expression));
    }

    /**
     * Runs a code object made by {@link #compile}.
     *
     * @param code the code object
     * @param namespace a Python {@code dict} or module, or null for
     *     {@code __main__}'s
     * @return the value of an expression, null for statements (and None)
     * @throws NullPointerException if {@code code} is null
     * @throws PyException if it raises, or with {@code TypeError} if
     *     {@code code} is no code object
     * @throws IllegalStateException if {@code code} or {@code namespace} is
     *     closed
     */
    public PyObject eval(PyObject code, PyObject namespace) {
        if (code == null) {
            throw new NullPointerException("code");
        }
        code.acquire();
        try {
            if (namespace == null) {
                return PyObject.wrap(runCompiledNative(code, null));
            }
            namespace.acquire();
            try {
                return PyObject.wrap(runCompiledNative(code, namespace));
            } finally {
                namespace.release();
            }
        } finally {
            code.release();
        }
    }

    private static String requireSource(String source, String what) {
        if (source == null) {
            throw new NullPointerException(what);
        }
        return source;
    }

    private static PyObject run(String code, String fileName, boolean expression, PyObject namespace) {
        if (namespace == null) {
            return PyObject.wrap(runNative(code, fileName, expression, null));
        }
        namespace.acquire();
        try {
            return PyObject.wrap(runNative(code, fileName, expression, namespace));
        } finally {
            namespace.release();
        }
    }

    private static native long runNative(String code, String fileName, boolean expression, PyObject namespace);

    private static native long compileNative(String code, String fileName, boolean expression);

    private static native long runCompiledNative(PyObject code, PyObject namespace);

    private static native void startNative(Object reserved, String pythonPath);

    private static native long getModuleNative(String name);
}
