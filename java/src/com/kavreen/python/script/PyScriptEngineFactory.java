package com.kavreen.python.script;

import com.kavreen.python.PyObject;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import javax.script.ScriptEngine;
import javax.script.ScriptEngineFactory;

/**
 * Makes {@link PyScriptEngine}s; registered for {@code javax.script} through
 * {@code META-INF/services}. Names: {@code python}, {@code py},
 * {@code python3}, {@code pelsor}; extension {@code py}; MIME types
 * {@code text/x-python} and {@code application/x-python}.
 *
 * <p>The parameter {@code THREADING} is {@code "MULTITHREADED"}: an engine
 * may be used from many threads at once, which then run like Python threads
 * (one at a time under Python's interpreter lock, taking turns), and see one
 * another's changes to the engine's namespaces.
 */
public final class PyScriptEngineFactory implements ScriptEngineFactory {
    private static final List<String> NAMES =
            Collections.unmodifiableList(Arrays.asList("python", "py", "python3", "pelsor"));
    private static final List<String> EXTENSIONS = Collections.singletonList("py");
    private static final List<String> MIME_TYPES =
            Collections.unmodifiableList(Arrays.asList("text/x-python", "application/x-python"));

    /** Creates the factory; Python starts only when an engine needs it. */
    public PyScriptEngineFactory() {}

    @Override
    public String getEngineName() {
        return "pelsor";
    }

    @Override
    public String getEngineVersion() {
        String version = PyScriptEngineFactory.class.getPackage().getImplementationVersion();
        return version != null ? version : "development";
    }

    @Override
    public List<String> getExtensions() {
        return EXTENSIONS;
    }

    @Override
    public List<String> getMimeTypes() {
        return MIME_TYPES;
    }

    @Override
    public List<String> getNames() {
        return NAMES;
    }

    @Override
    public String getLanguageName() {
        return "python";
    }

    /**
     * Returns the version of the Python that runs the scripts, such as
     * {@code "3.8.18"}; starts Python if it has not started.
     */
    @Override
    public String getLanguageVersion() {
        try (PyObject platform = Support.python().getModule("platform");
                PyObject version = platform.callAttr("python_version")) {
            return version.toString();
        }
    }

    @Override
    public Object getParameter(String key) {
        switch (key) {
            case ScriptEngine.ENGINE:
                return getEngineName();
            case ScriptEngine.ENGINE_VERSION:
                return getEngineVersion();
            case ScriptEngine.NAME:
                return NAMES.get(0);
            case ScriptEngine.LANGUAGE:
                return getLanguageName();
            case ScriptEngine.LANGUAGE_VERSION:
                return getLanguageVersion();
            case "THREADING":
                return "MULTITHREADED";
            default:
                return null;
        }
    }

    @Override
    public String getMethodCallSyntax(String obj, String m, String... args) {
        return obj + "." + m + "(" + String.join(", ", args) + ")";
    }

    @Override
    public String getOutputStatement(String toDisplay) {
        StringBuilder literal = new StringBuilder("print('");
        for (char c : toDisplay.toCharArray()) {
            if (c == '\'' || c == '\\') {
                literal.append('\\').append(c);
            } else if (c < 0x20 || c == 0x7f) {
                literal.append(String.format("\\x%02x", (int) c));
            } else {
                literal.append(c);
            }
        }
        return literal.append("')").toString();
    }

    @Override
    public String getProgram(String... statements) {
        return String.join("\n", statements) + "\n";
    }

    @Override
    public ScriptEngine getScriptEngine() {
        return new PyScriptEngine(this);
    }
}
