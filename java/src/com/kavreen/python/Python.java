package com.kavreen.python;

/**
 * The embedded Python interpreter. Start it once with {@link #start(String)},
 * then reach Python code through {@link #getInstance()}.
 *
 * <p>Which Python starts: the system property {@code pelsor.python}, else the
 * environment variable {@code PELSOR_PYTHON}, names either a version
 * ({@code 3.11}), a {@code python3.X} executable on {@code PATH}
 * ({@code python3.12}) or the path of one. With neither set, the Python that
 * {@code python3} on {@code PATH} is starts, when pelsor was built for it and
 * its {@code libpython} is found; else the newest version built for whose
 * {@code libpython} the dynamic linker or pyenv has. Given an executable, the
 * {@code libpython} of its installation is loaded and it becomes
 * {@code sys.executable}; given a version, the dynamic linker finds
 * {@code libpython3.X.so.1.0} (through {@code LD_LIBRARY_PATH} or the
 * system's library directories), else the newest of pyenv's installs of that
 * version, and {@code sys.executable} is the interpreter of the installation
 * that {@code libpython} belongs to.
 *
 * <p>The native library {@code libpelsor_java-3.X.so} for that version comes
 * from the system property {@code pelsor.library} (its file), else from a
 * directory of {@code java.library.path}, else from pelsor's jar, which
 * carries the libraries and the {@code java} package for every Python it was
 * built for. From the jar they are extracted once into a private cache
 * directory: the system property {@code pelsor.cache}, else the environment
 * variable {@code PELSOR_CACHE}, else {@code $XDG_CACHE_HOME/pelsor}, else
 * {@code $HOME/.cache/pelsor}. Where the library comes with the {@code java}
 * package (the jar, or an install tree's lib/pelsor/python), that package's
 * directory is added at the end of the Python path.
 *
 * <p>In a process that Java started, the end of the Java program (its
 * {@code main} returning, {@code System.exit}, a {@code SIGTERM}) runs
 * Python's exit work, as {@link #shutdown()} does; the interpreter itself is
 * never finalised.
 */
public final class Python {
    /** The system property that names the native library's file. */
    public static final String LIBRARY_PROPERTY = NativeLoader.LIBRARY_PROPERTY;
    /** The system property that names the Python to start: a version or an executable. */
    public static final String PYTHON_PROPERTY = NativeLoader.PYTHON_PROPERTY;
    /** The environment variable read when {@link #PYTHON_PROPERTY} is not set. */
    public static final String PYTHON_ENV = NativeLoader.PYTHON_ENV;
    /** The system property that names the directory the jar's libraries are extracted to. */
    public static final String CACHE_PROPERTY = NativeLoader.CACHE_PROPERTY;

    // Read without the lock by requireStarted() on the paths of PyObject.
    private static volatile Python instance;
    private static NativeLoader loaded;
    // What the first start was given, and whether it started the
    // interpreter with it (in a process that Python started, no path is used).
    private static String startedWith;
    private static boolean pathUsed;
    // Set once Python's exit work has run; read on every entry into Python.
    private static volatile boolean shutDown;
    private static final Object SHUTDOWN_LOCK = new Object();
    private static boolean exitStarted;

    private Python() {}

    /**
     * Starts Python, unless it has already started. In a process that Java
     * started, {@code pythonPath} becomes {@code PYTHONPATH}: a list of
     * directories separated by {@code :}, which must include the directory of
     * the {@code java} package. In a process that Python started, the
     * interpreter already runs and the path is not used.
     *
     * <p>The path is read once, when the interpreter starts: a later call
     * with the same path returns the running interpreter, and one with
     * another path throws {@link IllegalStateException} rather than leave
     * the caller's modules unfound.
     *
     * @param pythonPath the module search path, or null to keep the inherited
     *     environment
     * @return the interpreter
     * @throws PyException if Python cannot start; when the {@code java}
     *     package is not on the path, its message says what to set
     * @throws IllegalStateException if Python has started with another path
     */
    public static synchronized Python start(String pythonPath) {
        if (instance == null) {
            loadLibrary();
            if (loaded.executable != null) {
                setExecutableNative(loaded.executable);
            }
            boolean javaStarted = System.getenv("PELSOR_PROCESS_TYPE") == null;
            String path = withPackage(pythonPath);
            try {
                startNative(null, path);
            } catch (PyException e) {
                throw javaStarted ? withPathHint(e, path) : e;
            }
            // The cleaner thread starts with the interpreter rather than with
            // the first PyObject, so that the process's threads do not change
            // under code that is already running.
            Handles.start();
            startedWith = pythonPath;
            pathUsed = javaStarted;
            instance = new Python();
            if (javaStarted) {
                Runtime.getRuntime().addShutdownHook(new Thread(Python::shutdown, "python-exit"));
            }
        } else if (pathUsed && !java.util.Objects.equals(startedWith, pythonPath)) {
            throw new IllegalStateException("Python has already started with " + describe(startedWith)
                    + "; it cannot start again with " + describe(pythonPath)
                    + ": the path is read once, when the interpreter starts");
        }
        return instance;
    }

    private static String describe(String pythonPath) {
        return pythonPath == null ? "no path (the inherited PYTHONPATH)" : "the path \"" + pythonPath + "\"";
    }

    // The start-up failure that most often meets a new user names only the
    // missing module: add where it was looked for and what to give.
    private static PyException withPathHint(PyException e, String path) {
        String message = e.getMessage();
        if (message == null || !message.contains("No module named 'java'")) {
            return e;
        }
        String searched = path != null ? path : System.getenv("PYTHONPATH");
        PyException hinted = new PyException(message.replaceAll("\\s+$", "") + "\n"
                + "The Python path (\"" + (searched == null ? "" : searched) + "\") lacks the java package: "
                + "give Python.start a path that includes its directory (build/python in a build tree, "
                + "lib/pelsor/python in an install tree), or set PYTHONPATH; the single jar adds its own.");
        hinted.setStackTrace(e.getStackTrace());
        return hinted;
    }

    /**
     * Ends Python as the end of a {@code python} process does, short of
     * finalising the interpreter: waits for the non-daemon Python threads
     * ({@code threading._shutdown}), runs the {@code atexit} handlers, and
     * flushes {@code sys.stdout}, {@code sys.stderr} and the buffers of every
     * open Python file. From then on every call into Python throws a
     * {@link PyException} "Python has shut down"; closing a
     * {@code PyObject} still works.
     *
     * <p>The JVM's shutdown runs it in a process that Java started. Call it
     * earlier where Python's exit work must come before other shutdown
     * hooks, which the JVM runs in no set order, or before
     * {@code Runtime.halt}. It does nothing when Python has not started, in
     * a process that Python started (whose own exit does this work), when
     * it has already run, and while another thread runs it. A non-daemon
     * Python thread that waits for the thread calling this method, or calls
     * it itself, waits forever, as it would at Python's own exit.
     */
    public static void shutdown() {
        synchronized (SHUTDOWN_LOCK) {
            // Only a process that Java started leaves the exit work to Java.
            if (instance == null || !pathUsed || exitStarted) {
                return;
            }
            exitStarted = true;
        }
        // Before the main interpreter's exit work, which may not find them.
        Interpreter.closeAll();
        try (PyObject exit = instance.getModule("java._exit")) {
            PyObject none = exit.callAttr("run");
            if (none != null) {
                none.close();
            }
        } catch (RuntimeException e) {
            // Nobody is left to catch it at the end of the program.
            e.printStackTrace();
        } finally {
            shutDown = true;
        }
    }

    /**
     * Makes a new interpreter beside the main one, as
     * {@link #newInterpreter(Interpreter.Options)} with the default options
     * makes it: on Python 3.12 and later with its own lock, so that it runs
     * in parallel with the others.
     *
     * @return the interpreter, to be closed by the caller
     * @throws IllegalStateException if Python has not started
     * @throws PyException if CPython cannot make it
     */
    public static Interpreter newInterpreter() {
        return newInterpreter(new Interpreter.Options());
    }

    /**
     * Makes a new interpreter beside the main one: its own modules
     * ({@code sys.modules}, {@code __main__}, {@code sys.path}), and on
     * Python 3.12 and later, unless {@link Interpreter.Options#sharedLock}
     * asks otherwise, its own lock and allocator. Up to Python 3.11 it shares
     * the main interpreter's lock: the same API, but no two threads run
     * Python at once. See {@link Interpreter}.
     *
     * @param options how to make it
     * @return the interpreter, to be closed by the caller
     * @throws NullPointerException if {@code options} is null
     * @throws IllegalStateException if Python has not started or has shut down
     * @throws PyException if CPython cannot make it
     */
    public static Interpreter newInterpreter(Interpreter.Options options) {
        if (options == null) {
            throw new NullPointerException("options");
        }
        requireStarted();
        return Interpreter.create(options);
    }

    /**
     * Tells whether {@link #shutdown()} has run.
     *
     * @return true once Python's exit work is done
     */
    public static boolean isShutDown() {
        return shutDown;
    }

    /**
     * Returns pelsor's version.
     *
     * @return the version, such as "0.9.0"
     */
    public static String version() {
        return Version.VERSION;
    }

    /**
     * Returns the version of the Python that this process runs or will
     * start, as {@link #PYTHON_PROPERTY} chose it.
     *
     * @return the version, such as "3.11"
     * @throws PyException if the native library cannot be found or loaded
     */
    public static synchronized String pythonVersion() {
        loadLibrary();
        return loaded.version;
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public PyObject getModule(String name) {
        if (name == null) {
            throw new NullPointerException("name");
        }
        requireRunning();
        return PyObject.wrap(getModuleNative(0, name));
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
        requireRunning();
    }

    // Once the exit work has run, no call reaches Python: its threads have
    // been joined and its exit handlers have run.
    static void requireRunning() {
        if (shutDown) {
            throw new PyException("Python has shut down");
        }
    }

    static synchronized void loadLibrary() {
        if (loaded == null) {
            loaded = NativeLoader.load();
        }
    }

    // The package that came with the library (from the jar or an install
    // tree) goes last, so that a path the caller gives keeps precedence; a
    // null path stands for the inherited PYTHONPATH.
    private static String withPackage(String pythonPath) {
        String dir = loaded.pythonDir;
        if (dir == null) {
            return pythonPath;
        }
        if (pythonPath == null) {
            pythonPath = System.getenv("PYTHONPATH");
        }
        if (pythonPath == null || pythonPath.isEmpty()) {
            return dir;
        }
        if (java.util.Arrays.asList(pythonPath.split(java.io.File.pathSeparator)).contains(dir)) {
            return pythonPath;
        }
        return pythonPath + java.io.File.pathSeparator + dir;
    }

    private static native void setExecutableNative(String executable);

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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public PyObject eval(String expression, PyObject namespace, String fileName) {
        requireRunning();
        return run(null, requireSource(expression, "expression"), fileName, true, namespace);
    }

    /**
     * Runs Python statements in the namespace of the module {@code __main__},
     * as a script runs: the names they bind become its globals.
     *
     * @param code the statements
     * @throws NullPointerException if {@code code} is null
     * @throws PyException if they do not compile or raise
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public void exec(String code, PyObject namespace, String fileName) {
        requireRunning();
        PyObject none = run(null, requireSource(code, "code"), fileName, false, namespace);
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
        requireRunning();
        return compile(null, source, fileName, mode);
    }

    // Code strings in the interpreter `into` (null: the main one), which the
    // caller holds open.
    static PyObject compile(Interpreter into, String source, String fileName, String mode) {
        boolean expression = "eval".equals(mode);
        if (!expression && !"exec".equals(mode)) {
            throw new IllegalArgumentException("mode must be \"exec\" or \"eval\", not " + mode);
        }
        return PyObject.wrap(compileNative(Interpreter.slotOf(into), source, fileName, expression));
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
     * @throws Exception a Java exception that Java code called from Python
     *     threw, and Python let through, as itself: a checked one too,
     *     although undeclared (see {@link PyException})
     */
    public PyObject eval(PyObject code, PyObject namespace) {
        return runCompiled(null, code, namespace);
    }

    static PyObject runCompiled(Interpreter into, PyObject code, PyObject namespace) {
        if (code == null) {
            throw new NullPointerException("code");
        }
        code.acquireIn(into);
        try {
            if (namespace == null) {
                return PyObject.wrap(runCompiledNative(code, null));
            }
            namespace.acquireIn(into);
            try {
                return PyObject.wrap(runCompiledNative(code, namespace));
            } finally {
                namespace.release();
            }
        } finally {
            code.release();
        }
    }

    static String requireSource(String source, String what) {
        if (source == null) {
            throw new NullPointerException(what);
        }
        return source;
    }

    static PyObject run(Interpreter into, String code, String fileName, boolean expression, PyObject namespace) {
        int slot = Interpreter.slotOf(into);
        if (namespace == null) {
            return PyObject.wrap(runNative(slot, code, fileName, expression, null));
        }
        namespace.acquireIn(into);
        try {
            return PyObject.wrap(runNative(slot, code, fileName, expression, namespace));
        } finally {
            namespace.release();
        }
    }

    private static native long runNative(int slot, String code, String fileName, boolean expression,
            PyObject namespace);

    private static native long compileNative(int slot, String code, String fileName, boolean expression);

    private static native long runCompiledNative(PyObject code, PyObject namespace);

    private static native void startNative(Object reserved, String pythonPath);

    static native long getModuleNative(int slot, String name);
}
