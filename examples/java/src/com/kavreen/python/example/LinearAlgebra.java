package com.kavreen.python.example;

import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.util.Arrays;

/**
 * numpy from Java: a matrix and a vector as {@code double[]}, solved and
 * decomposed by {@code numpy.linalg}, the results read back as
 * {@code double[]}. Runs on a Python that has numpy, such as Debian's
 * python3.11 with python3-numpy ({@code make run-numpy}).
 */
public final class LinearAlgebra {
    private LinearAlgebra() {}

    /**
     * Runs the example.
     *
     * @param args the Python path: the directory of the {@code java} package
     *     and that of {@code linalg.py}, separated by {@code :}
     */
    public static void main(String[] args) {
        Python py = Python.start(args[0]);
        double[] matrix = {4, 1, 0, 1, 3, 1, 0, 1, 2};
        double[] rhs = {1, 2, 3};
        try (PyObject linalg = py.getModule("linalg")) {
            System.out.println("numpy " + linalg.callAttr("version") + " on Python " + Python.pythonVersion());
            System.out.println("numpy reads the Java array through its buffer: "
                    + linalg.callAttr("reads_buffer", matrix).toBoolean());
            double[] x = linalg.callAttr("solve", matrix, 3, rhs).toJava(double[].class);
            System.out.println("solve: x = " + Arrays.toString(x));
            double[] eig = linalg.callAttr("eigenvalues", matrix, 3).toJava(double[].class);
            System.out.println("eigenvalues: " + Arrays.toString(eig));
            System.out.printf("determinant: %.6f%n", linalg.callAttr("determinant", matrix, 3).toDouble());
        }
    }
}
