package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Python values longer than a Java array or String can be are an
 * OverflowError naming their length, on every path, never a truncated or
 * negative length. The checks themselves are tested at their limits in
 * java_lengths_test.cpp; these are the few real values that are cheap.
 */
class LengthLimitsTest {
    private static Python py;

    @BeforeAll
    static void start() {
        py = TestPython.start();
    }

    // The ways a bytes object becomes a byte[].
    static Stream<Arguments> byteArrayPaths() {
        Function<PyObject, Object> toJava = b -> b.toJava(byte[].class);
        Function<PyObject, Object> toPlain = PyObject::toPlainJava;
        Function<PyObject, Object> memoryview = b -> {
            try (PyObject view = py.getBuiltins().callAttr("memoryview", b)) {
                return view.toJava(byte[].class);
            }
        };
        Function<PyObject, Object> argument = b -> {
            try (PyObject copy = py.eval("lambda b: __import__('java').jclass('java.util.Arrays').copyOf(b, 1)")) {
                return copy.call(b);
            }
        };
        Function<PyObject, Object> array = b -> {
            try (PyObject make = py.eval("lambda b: __import__('java').jarray('B')(b)")) {
                return make.call(b);
            }
        };
        return Stream.of("2**31", "2**32 + 3").flatMap(size -> Stream.of(
                Arguments.of(size, "toJava", toJava),
                Arguments.of(size, "toPlainJava", toPlain),
                Arguments.of(size, "a memoryview", memoryview),
                Arguments.of(size, "an argument", argument),
                Arguments.of(size, "a new array", array)));
    }

    @ParameterizedTest(name = "bytes({0}) as {1}")
    @MethodSource("byteArrayPaths")
    void bytesBeyondJavasRangeAreAnOverflowError(String size, String path, Function<PyObject, Object> convert) {
        // bytes(n) is zeroed memory that nothing touches: it costs no more
        // than its page tables.
        try (PyObject bytes = py.eval("bytes(" + size + ")"); PyObject length = py.eval(size)) {
            PyException e = assertThrows(PyException.class, () -> convert.apply(bytes));
            assertEquals("OverflowError: a Java byte[] holds at most 2147483647 items, not " + length, e.getMessage());
        }
    }

    @Test
    void aStringBeyondJavasRangeIsAnOverflowError() throws IOException {
        // The only real value here whose memory is written: 2 GB.
        assumeTrue(availableBytes() > (8L << 30), "less than 8 GB of memory available");
        try (PyObject text = py.eval("'\\u20ac' * (2**30 + 1)")) {
            String expected = "OverflowError: a Java String of characters beyond Latin-1 holds at most 1073741823 "
                    + "UTF-16 units, not 1073741825";
            assertEquals(expected, assertThrows(PyException.class, text::toString).getMessage());
            assertEquals(expected, assertThrows(PyException.class, () -> text.toJava(String.class)).getMessage());
        }
    }

    private static long availableBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/meminfo"))) {
            if (line.startsWith("MemAvailable:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
            }
        }
        return 0;
    }
}
