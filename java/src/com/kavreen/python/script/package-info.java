/**
 * A {@code javax.script} (JSR-223) engine for Python. The Java runtime finds
 * it through {@code META-INF/services}:
 * {@code new ScriptEngineManager().getEngineByName("python")} (or by the
 * extension {@code py}, or the MIME type {@code text/x-python}) gives a
 * {@link com.kavreen.python.script.PyScriptEngine}.
 */
package com.kavreen.python.script;
