package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Arrays;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Python source run from Java strings. */
class CodeStringsTest {
    private static Python py;

    @BeforeAll
    static void start() {
        py = TestPython.start();
    }

    private static String frames(Throwable e) {
        return Arrays.stream(e.getStackTrace())
                .filter(f -> f.getClassName().startsWith("<python>."))
                .map(f -> f.getMethodName() + "(" + f.getFileName() + ":" + f.getLineNumber() + ")")
                .collect(Collectors.joining(" "));
    }

    @Test
    void statementsAndExpressionsShareMainsNamespace() {
        py.exec("code_strings_x = 41\nimport math");
        assertEquals(42, py.eval("code_strings_x + 1").toInt());
        assertEquals(41, py.getModule("__main__").get("code_strings_x").toInt());
        assertEquals("3.0", py.eval("math.sqrt(9)").toString());
        assertNull(py.eval("None"));
    }

    @Test
    void aDictOrAModuleIsTheNamespace() {
        PyObject d = py.getBuiltins().callAttr("dict");
        py.exec("y = len('abc')", d);
        assertEquals(3, d.asMap().get("y").toInt());
        assertEquals(6, py.eval("y * 2", d).toInt());
        assertTrue(d.asMap().containsKey("__builtins__"));
        PyObject module = py.getModule("items_data");
        py.exec("code_strings_marker = make('list')", module);
        assertEquals("[1, 2, 3]", module.get("code_strings_marker").repr());
        PyObject code = py.compile("y + 1", "compiled.py", "eval");
        for (int i = 0; i < 3; i++) {
            assertEquals(4, py.eval(code, d).toInt());
        }
        assertNull(py.eval(py.compile("y = y + 1", null, "exec"), d));
        assertEquals(4, d.asMap().get("y").toInt());
    }

    @Test
    void errorsCarryTheirPythonFramesUnderTheGivenFileName() {
        PyException e = assertThrows(PyException.class,
                () -> py.exec("def f():\n    raise ValueError('bad')\n\nf()\n", null, "my_script.py"));
        assertEquals("ValueError: bad", e.getMessage());
        assertTrue(frames(e).startsWith("f(my_script.py:2) <module>(my_script.py:4)"), frames(e));
        PyException syntax = assertThrows(PyException.class, () -> py.exec("x = 1\ny = (\n", null, "broken.py"));
        assertTrue(syntax.getMessage().startsWith("SyntaxError: "), syntax.getMessage());
        assertTrue(syntax.getMessage().contains("broken.py, line 2"), syntax.getMessage());
        PyException expression = assertThrows(PyException.class, () -> py.eval("x = 1"));
        assertTrue(expression.getMessage().startsWith("SyntaxError: invalid syntax"), expression.getMessage());
        assertTrue(expression.getMessage().endsWith("(<string>, line 1)"), expression.getMessage());
    }

    static Stream<Arguments> badInput() {
        PyObject closed = py.getBuiltins().callAttr("dict");
        closed.close();
        return Stream.of(
                Arguments.of("null expression", NullPointerException.class, null,
                        (Executable) () -> py.eval((String) null)),
                Arguments.of("null code", NullPointerException.class, null, (Executable) () -> py.exec(null)),
                Arguments.of("null code object", NullPointerException.class, null,
                        (Executable) () -> py.eval((PyObject) null, null)),
                Arguments.of("lone surrogate", PyException.class, "UnicodeEncodeError",
                        (Executable) () -> py.eval("'\uD800'")),
                Arguments.of("NUL", PyException.class, "ValueError: source code string cannot contain null bytes",
                        (Executable) () -> py.exec("x = 1\0")),
                Arguments.of("int namespace", PyException.class,
                        "TypeError: the namespace must be a dict or a module, not int",
                        (Executable) () -> py.exec("x = 1", PyObject.fromJava(5))),
                Arguments.of("closed namespace", IllegalStateException.class, null,
                        (Executable) () -> py.exec("x = 1", closed)),
                Arguments.of("not a code object", PyException.class, "TypeError: expected a code object, not str",
                        (Executable) () -> py.eval(PyObject.fromJava("1"), null)),
                Arguments.of("bad mode", IllegalArgumentException.class, null,
                        (Executable) () -> py.compile("1", null, "single")),
                Arguments.of("name error", PyException.class, "NameError: name 'nowhere' is not defined",
                        (Executable) () -> py.eval("nowhere")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("badInput")
    void badInputGivesAClearExceptionAndTheNextCallWorks(String what, Class<? extends Throwable> type,
            String message, Executable body) {
        Throwable e = assertThrows(type, body);
        if (message != null) {
            assertTrue(e.getMessage().startsWith(message), e.getMessage());
        }
        assertEquals(2, py.eval("1 + 1").toInt());
    }

    @Test
    void builtinsThatReadTheCallersFrameUseMainFromJava() {
        PyObject builtins = py.getBuiltins();
        assertEquals(3, builtins.callAttr("eval", "1 + 2").toInt());
        builtins.callAttr("exec", "code_strings_z = 5");
        assertEquals(5, py.eval("code_strings_z").toInt());
        PyObject main = py.getModule("__main__");
        for (String name : new String[] {"globals", "locals", "vars"}) {
            PyObject ns = builtins.callAttr(name);
            assertEquals(5, ns.asMap().get("code_strings_z").toInt(), name);
            assertTrue(py.getBuiltins().callAttr("id", ns).equals(main.get("__dict__").id()), name);
        }
        assertTrue(builtins.callAttr("dir").asList().contains("code_strings_z"));
        PyObject d = builtins.callAttr("dict");
        builtins.callAttr("exec", "w = 1", d);
        assertEquals(1, d.asMap().get("w").toInt());
        assertEquals(2, builtins.get("eval").call("w + 1", d).toInt());
        assertEquals("[1]", builtins.callAttr("vars", py.getModule("items_data").callAttr("Seq", new int[] {1}))
                .asMap().get("items").repr());
    }
}
