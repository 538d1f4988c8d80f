package com.kavreen.python;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicIntegerFieldUpdater;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * A Python interpreter beside the main one, made by
 * {@link Python#newInterpreter()}. It has its own modules: its own
 * {@code sys.modules}, {@code __main__} and {@code sys.path} (the main
 * interpreter's, after the directories of
 * {@link Options#pythonPath(String)}). On Python 3.12 and later it has its
 * own lock and allocator ({@link #isIsolated()}), so that threads using
 * different interpreters run Python in parallel; up to 3.11, or with
 * {@link Options#sharedLock(boolean)}, it shares the main interpreter's
 * lock. Extension modules that do not support isolated interpreters (numpy
 * among them) raise {@code ImportError} inside an isolated one; they import
 * in a shared-lock interpreter or the main one.
 *
 * <p>Any thread may use any interpreter, several in turn: a thread keeps a
 * Python thread state of each interpreter it used until it ends or the
 * interpreter closes, and threads using one interpreter take turns on its
 * lock. The objects an interpreter gives belong to it: every
 * {@link PyObject} method runs in its object's interpreter, and a
 * {@code PyObject} of one interpreter used in another (as an argument, a
 * {@link Kwarg} value, an attribute value or a namespace) raises
 * {@link IllegalStateException} naming both. Data moves between
 * interpreters as plain Java values (strings, boxes, arrays,
 * {@link PyObject#toPlainJava()} results).
 *
 * <p>{@link #close()} ends the interpreter once the calls running in it have
 * returned; from then on its objects, and Java proxies of them, raise
 * {@link IllegalStateException} "interpreter N is closed". Closing from a
 * call that runs in the same interpreter waits forever. Python threads
 * that the interpreter started must have ended: CPython waits for them as
 * the interpreter ends. {@link Python#shutdown()} closes every interpreter
 * still open.
 */
public final class Interpreter implements AutoCloseable {
    // As many as the native side has slots; slot 0 is the main interpreter.
    private static final int SLOTS = 4096;
    private static final int SLOT_SHIFT = 48;
    private static final AtomicReferenceArray<Interpreter> OPEN = new AtomicReferenceArray<>(SLOTS);
    private static final AtomicIntegerFieldUpdater<Interpreter> USES =
            AtomicIntegerFieldUpdater.newUpdater(Interpreter.class, "uses");
    private static final String MAIN_NAME = "main interpreter";

    private final int slot;
    private final boolean isolated;
    private final String name;
    // Twice the number of uses in flight (calls, releases of handles), plus
    // 1 once close() has begun; close() waits until only that 1 is left.
    private volatile int uses;
    private final Object closing = new Object();
    private boolean closeStarted;

    /** How {@link Python#newInterpreter(Options)} makes an interpreter. */
    public static final class Options {
        private String pythonPath;
        private boolean sharedLock;

        /** The defaults: the main interpreter's path, and its own lock where the Python has one. */
        public Options() {}

        /**
         * Directories searched for modules before the main interpreter's
         * {@code sys.path}.
         *
         * @param path directories separated by {@code :}, or null for none
         * @return these options
         */
        public Options pythonPath(String path) {
            this.pythonPath = path;
            return this;
        }

        /**
         * Whether the interpreter shares the main interpreter's lock (and
         * allocator) on Python 3.12 and later, where extension modules that
         * support no isolated interpreter (numpy) import. Up to 3.11 every
         * interpreter does.
         *
         * @param shared true for the shared lock
         * @return these options
         */
        public Options sharedLock(boolean shared) {
            this.sharedLock = shared;
            return this;
        }
    }

    private Interpreter(int slot, boolean isolated, long id) {
        this.slot = slot;
        this.isolated = isolated;
        this.name = "interpreter " + id;
    }

    static Interpreter create(Options options) {
        long made = createNative(options.sharedLock, options.pythonPath);
        int slot = (int) (made & 0xFFFF);
        Interpreter interp = new Interpreter(slot, (made & (1L << 16)) != 0, made >>> 17);
        OPEN.set(slot, interp);
        return interp;
    }

    /** The slot that handles of objects of the interpreter carry. */
    static int slotOf(long handle) {
        return (int) (handle >>> SLOT_SHIFT);
    }

    static int slotOf(Interpreter interp) {
        return interp == null ? 0 : interp.slot;
    }

    // The interpreter whose object a new handle holds: open, as the native
    // code that made the handle ran in it.
    static Interpreter ofSlot(int slot) {
        Interpreter interp = OPEN.get(slot);
        if (interp == null) {
            throw new IllegalStateException("no interpreter has the slot " + slot);
        }
        return interp;
    }

    // The interpreter open at the slot, or null.
    static Interpreter openAt(int slot) {
        return OPEN.get(slot);
    }

    static String nameOf(Interpreter interp) {
        return interp == null ? MAIN_NAME : interp.name;
    }

    // One use in flight, for as long as a native runs in the interpreter.
    void enter() {
        if (!tryEnter()) {
            throw closedError();
        }
    }

    boolean tryEnter() {
        while (true) {
            int u = uses;
            if ((u & 1) != 0) {
                return false;
            }
            if (USES.compareAndSet(this, u, u + 2)) {
                return true;
            }
        }
    }

    void exit() {
        if (USES.addAndGet(this, -2) == 1) {
            synchronized (closing) {
                closing.notifyAll();
            }
        }
    }

    private IllegalStateException closedError() {
        return new IllegalStateException(name + " is closed");
    }

    /**
     * Imports a module in this interpreter, as {@link Python#getModule}
     * does in the main one.
     *
     * @param module the absolute module name, dotted for a submodule
     * @return the module
     * @throws NullPointerException if {@code module} is null
     * @throws IllegalStateException if the interpreter is closed
     * @throws PyException if the import fails
     */
    public PyObject getModule(String module) {
        if (module == null) {
            throw new NullPointerException("name");
        }
        Python.requireRunning();
        enter();
        try {
            return PyObject.wrap(Python.getModuleNative(slot, module));
        } finally {
            exit();
        }
    }

    /**
     * Returns the module {@code builtins} of this interpreter.
     *
     * @return the builtins module
     */
    public PyObject getBuiltins() {
        return getModule("builtins");
    }

    /**
     * Evaluates an expression in this interpreter's {@code __main__}, as
     * {@link Python#eval(String)} does in the main one.
     *
     * @param expression the expression
     * @return its value, or null for None
     */
    public PyObject eval(String expression) {
        return eval(expression, null, null);
    }

    /**
     * As {@link Python#eval(String, PyObject)}; the namespace must be of
     * this interpreter.
     *
     * @param expression the expression
     * @param namespace a dict or module, or null for {@code __main__}'s
     * @return its value, or null for None
     */
    public PyObject eval(String expression, PyObject namespace) {
        return eval(expression, namespace, null);
    }

    /**
     * As {@link Python#eval(String, PyObject, String)}; the namespace must
     * be of this interpreter.
     *
     * @param expression the expression
     * @param namespace a dict or module, or null for {@code __main__}'s
     * @param fileName the file name that tracebacks show, or null
     * @return its value, or null for None
     */
    public PyObject eval(String expression, PyObject namespace, String fileName) {
        return run(Python.requireSource(expression, "expression"), fileName, true, namespace);
    }

    /**
     * Runs statements in this interpreter's {@code __main__}, as
     * {@link Python#exec(String)} does in the main one.
     *
     * @param code the statements
     */
    public void exec(String code) {
        exec(code, null, null);
    }

    /**
     * As {@link Python#exec(String, PyObject)}; the namespace must be of
     * this interpreter.
     *
     * @param code the statements
     * @param namespace a dict or module, or null for {@code __main__}'s
     */
    public void exec(String code, PyObject namespace) {
        exec(code, namespace, null);
    }

    /**
     * As {@link Python#exec(String, PyObject, String)}; the namespace must
     * be of this interpreter.
     *
     * @param code the statements
     * @param namespace a dict or module, or null for {@code __main__}'s
     * @param fileName the file name that tracebacks show, or null
     */
    public void exec(String code, PyObject namespace, String fileName) {
        PyObject none = run(Python.requireSource(code, "code"), fileName, false, namespace);
        if (none != null) {
            none.close();
        }
    }

    /**
     * As {@link Python#compile}, in this interpreter.
     *
     * @param source the source
     * @param fileName the file name that tracebacks show, or null
     * @param mode {@code "exec"} or {@code "eval"}
     * @return the code object
     */
    public PyObject compile(String source, String fileName, String mode) {
        Python.requireSource(source, "source");
        Python.requireRunning();
        enter();
        try {
            return Python.compile(this, source, fileName, mode);
        } finally {
            exit();
        }
    }

    /**
     * As {@link Python#eval(PyObject, PyObject)}: runs a code object of
     * this interpreter.
     *
     * @param code the code object
     * @param namespace a dict or module, or null for {@code __main__}'s
     * @return the value of an expression, null for statements (and None)
     */
    public PyObject eval(PyObject code, PyObject namespace) {
        Python.requireRunning();
        enter();
        try {
            return Python.runCompiled(this, code, namespace);
        } finally {
            exit();
        }
    }

    /**
     * Converts a Java object to a Python object of this interpreter, as
     * {@link PyObject#fromJava} converts into the main one.
     *
     * @param o the object
     * @return the Python object, or null for None
     * @throws IllegalStateException if the interpreter is closed, or
     *     {@code o} is a {@code PyObject} of another interpreter
     */
    public PyObject fromJava(Object o) {
        Python.requireRunning();
        enter();
        try {
            return PyObject.fromJava(o, this);
        } finally {
            exit();
        }
    }

    private PyObject run(String code, String fileName, boolean expression, PyObject namespace) {
        Python.requireRunning();
        enter();
        try {
            return Python.run(this, code, fileName, expression, namespace);
        } finally {
            exit();
        }
    }

    /**
     * Tells whether the interpreter has a lock of its own, and so runs in
     * parallel with the others: Python 3.12 and later, unless made with a
     * shared lock.
     *
     * @return true for its own lock
     */
    public boolean isIsolated() {
        return isolated;
    }

    /**
     * Returns the name that messages use: "interpreter 3", the number that
     * CPython gives it (the main interpreter is "main interpreter").
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * Tells whether {@link #close()} has begun.
     *
     * @return true once closed
     */
    public boolean isClosed() {
        return (uses & 1) != 0;
    }

    @Override
    public String toString() {
        return name;
    }

    /**
     * Ends the interpreter. New uses fail at once; the calls running in it
     * return first, and a thread that waits for its lock meanwhile leaves
     * with {@link IllegalStateException}. The Python objects that Java still
     * holds are released, the thread states that other threads keep of it
     * deleted, and the interpreter ended. Closing again, or while another
     * thread closes, does nothing.
     */
    @Override
    public void close() {
        synchronized (closing) {
            if (closeStarted) {
                return;
            }
            closeStarted = true;
        }
        while (true) {
            int u = uses;
            if (USES.compareAndSet(this, u, u | 1)) {
                break;
            }
        }
        beginCloseNative(slot);
        boolean interrupted = false;
        synchronized (closing) {
            while (uses != 1) {
                try {
                    closing.wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        try {
            long[] open = Handles.unlinkSlot(slot);
            endNative(slot, open, open.length);
        } finally {
            OPEN.compareAndSet(slot, this, null);
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    // Python.shutdown: every interpreter still open.
    static void closeAll() {
        List<Interpreter> open = new ArrayList<>();
        for (int i = 1; i < SLOTS; i++) {
            Interpreter interp = OPEN.get(i);
            if (interp != null) {
                open.add(interp);
            }
        }
        for (Interpreter interp : open) {
            interp.close();
        }
    }

    private static native long createNative(boolean sharedLock, String pythonPath);

    private static native void beginCloseNative(int slot);

    private static native void endNative(int slot, long[] handles, int count);
}
