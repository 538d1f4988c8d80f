"""numpy.linalg for Java: Java hands in double[] arrays and reads double[] back.

Each array arrives as the java package's view of the Java array, which
exposes the buffer protocol: numpy reads the buffer with no copy of its own.
The buffer holds what the VM lends native code for the array, which HotSpot
always copies once; without a buffer the values are copied once into a
numpy array.
"""
import numpy


def as_vector(values):
    """A float64 vector of a Java double[]: a view of its buffer, else a copy."""
    try:
        return numpy.frombuffer(values, dtype=numpy.float64)
    except TypeError:
        return numpy.fromiter(values, dtype=numpy.float64, count=len(values))


def reads_buffer(values):
    """Whether as_vector reads the array's buffer (rather than copying item by item)."""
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
