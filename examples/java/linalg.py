"""numpy.linalg for Java: Java hands in double[] arrays and reads double[] back.

Each array arrives as the java package's view of the Java array. Where that
view exposes the buffer protocol, numpy works on the Java array's memory
without copying it; otherwise the values are copied once into a numpy array.
"""
import numpy


def as_vector(values):
    """A float64 vector of a Java double[]: a view where possible, else a copy."""
    try:
        return numpy.frombuffer(values, dtype=numpy.float64)
    except TypeError:
        return numpy.fromiter(values, dtype=numpy.float64, count=len(values))


def shares_memory(values):
    """Whether as_vector works on the Java array itself."""
    try:
        numpy.frombuffer(values, dtype=numpy.float64)
        return True
    except TypeError:
        return False


def solve(matrix, n, rhs):
    """x with matrix @ x == rhs, for an n x n matrix given row by row."""
    return numpy.linalg.solve(as_vector(matrix).reshape(n, n), as_vector(rhs)).tolist()


def eigenvalues(matrix, n):
    """The eigenvalues of a symmetric n x n matrix, in ascending order."""
    return numpy.linalg.eigvalsh(as_vector(matrix).reshape(n, n)).tolist()


def determinant(matrix, n):
    return float(numpy.linalg.det(as_vector(matrix).reshape(n, n)))


def version():
    return numpy.__version__
