package com.kavreen.python.script;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;

/**
 * The interpreter for the engines, started on first use, and the Python
 * module of engine_support.py that they share.
 */
final class Support {
    /** The system property whose value Python is started with, when it is not started yet. */
    static final String PYTHON_PATH_PROPERTY = "pelsor.python.path";

    private static volatile PyObject module;

    private Support() {}

    static Python python() {
        if (Python.isStarted()) {
            return Python.getInstance();
        }
        return Python.start(System.getProperty(PYTHON_PATH_PROPERTY));
    }

    // Shared by every engine for the life of the process: never closed.
    static PyObject module() {
        PyObject m = module;
        if (m == null) {
            synchronized (Support.class) {
                m = module;
                if (m == null) {
                    Python py = python();
                    try (PyObject types = py.getModule("types")) {
                        m = types.callAttr("ModuleType", "com.kavreen.python.script.engine_support");
                    }
                    py.exec(source(), m, "engine_support.py");
                    module = m;
                }
            }
        }
        return m;
    }

    private static String source() {
        try (InputStream in = Support.class.getResourceAsStream("engine_support.py")) {
            if (in == null) {
                throw new IllegalStateException("engine_support.py is missing from the class path");
            }
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0; ) {
                out.write(buffer, 0, n);
            }
            return new String(out.toByteArray(), StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new IllegalStateException("engine_support.py cannot be read", e);
        }
    }

    // Closes a result that is not wanted (null for None).
    static void discard(PyObject result) {
        if (result != null) {
            result.close();
        }
    }
}
