"""The Python side of the Java-to-Python cases and of their floors."""

x = 42


def f(a, b):
    return a + b


def g(a, b=0):
    return a + b


def s(x):
    return x.upper()


def bad():
    raise ValueError("bad value")
