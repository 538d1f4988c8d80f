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

    private static native void startNative(Object reserved, String pythonPath);

    private static native long getModuleNative(String name);
}
