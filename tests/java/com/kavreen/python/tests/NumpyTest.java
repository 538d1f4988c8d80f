package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * numpy.linalg on double[] arrays from Java, through the example's module,
 * where the Python under test has numpy (Debian's python3.11 with
 * python3-numpy).
 */
class NumpyTest {
    private static final double[] MATRIX = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    private static final double[] RHS = {1, 2, 3};
    private static PyObject linalg;

    @BeforeAll
    static void start() {
        Python py = TestPython.start();
        try {
            py.getModule("numpy").close();
        } catch (PyException e) {
            assumeTrue(false, "no numpy in this Python: " + e.getMessage());
        }
        try (PyObject sys = py.getModule("sys"); PyObject path = sys.get("path")) {
            String dir = TestPython.source() + "/examples/java";
            if (!path.callAttr("__contains__", dir).toBoolean()) {
                path.callAttr("append", dir);
            }
        }
        linalg = py.getModule("linalg");
    }

    private static double[] times(double[] matrix, double[] x) {
        int n = x.length;
        double[] r = new double[n];
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                r[i] += matrix[i * n + j] * x[j];
            }
        }
        return r;
    }

    @Test
    void solveReturnsTheSolutionAsADoubleArray() {
        double[] x = linalg.callAttr("solve", MATRIX, 3, RHS).toJava(double[].class);
        assertArrayEquals(RHS, times(MATRIX, x), 1e-12);
    }

    @Test
    void eigenvaluesAndDeterminantAgree() {
        double[] eig = linalg.callAttr("eigenvalues", MATRIX, 3).toJava(double[].class);
        assertEquals(3, eig.length);
        assertEquals(9.0, eig[0] + eig[1] + eig[2], 1e-9);
        double det = linalg.callAttr("determinant", MATRIX, 3).toDouble();
        assertEquals(18.0, det, 1e-9);
        assertEquals(det, eig[0] * eig[1] * eig[2], 1e-9);
        assertEquals(true, eig[0] <= eig[1] && eig[1] <= eig[2]);
    }

    @Test
    void theArraysArriveUnchanged() {
        double[] values = {1.5, -0.0, Double.MAX_VALUE, Double.MIN_VALUE, 1e-300};
        double[] back = linalg.callAttr("as_vector", values).callAttr("tolist").toJava(double[].class);
        assertArrayEquals(values, back, 0.0);
    }
}
