"""Python callees and values for the fuzzer that drives the library from
Java: each value comes from a seed, so that a case can be made again."""
import random


class FuzzError(Exception):
    pass


class Shape:
    def __init__(self, n):
        self.n = n
        self.items = list(range(n))

    def __repr__(self):
        return "Shape(%d)" % self.n


class Sized:
    """A sequence by __len__ and __getitem__ alone."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if not 0 <= i < self.n:
            raise IndexError(i)
        return i * i


def echo(x):
    return x


def echo_all(*args, **kwargs):
    return args, kwargs


_RAISED = [ValueError, KeyError, TypeError, FuzzError, IndexError, OverflowError, ZeroDivisionError]


def raise_with(kind, *args, **kwargs):
    """Raises the exception type `kind` indexes, its message made of the
    string arguments and keywords, as they are (surrogates, NUL), and the
    types of the others: the text of a Java collection that holds itself
    through another overflows Java's own stack."""
    error = _RAISED[kind % len(_RAISED)]
    parts = [a if isinstance(a, str) else type(a).__name__ for a in args] + list(kwargs)
    raise error(" ".join(parts))


def raised_name(kind):
    """The name of that type as PyException.isInstance takes it."""
    error = _RAISED[kind % len(_RAISED)]
    return error.__name__ if error.__module__ == "builtins" else error.__module__ + "." + error.__qualname__


def _text(rng):
    n = rng.choice([0, 1, 2, 5, 20])
    return "".join(chr(rng.choice([0, rng.randrange(0x80), rng.randrange(0x100), rng.randrange(0xD800, 0xE000),
                                   rng.randrange(0x10000, 0x110000), rng.randrange(0xE000, 0x10000)]))
                   for _ in range(n))


def _int(rng):
    return rng.choice([0, -1, 1, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 63 - 1, -2 ** 63, 2 ** 63, 2 ** 64,
                       rng.getrandbits(rng.randrange(1, 300)) * rng.choice([1, -1]), rng.randrange(-300, 300)])


def python_value(seed, depth=0):
    """A Python value of some kind: scalars at their limits, containers, odd objects."""
    rng = random.Random(seed)
    kind = rng.randrange(16 if depth < 3 else 8)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind == 2:
        return _int(rng)
    if kind == 3:
        return rng.choice([0.0, -0.0, float("nan"), float("inf"), -float("inf"), 5e-324, 1.7976931348623157e308,
                           rng.uniform(-1e9, 1e9)])
    if kind == 4:
        return _text(rng)
    if kind == 5:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(12)))
    if kind == 6:
        return complex(rng.random(), -1.0)
    if kind == 7:
        return rng.choice([range(rng.randrange(10)), Shape(rng.randrange(4)), Sized(rng.randrange(5)), object()])
    n = rng.randrange(5)
    items = [python_value(rng.getrandbits(64), depth + 1) for _ in range(n)]
    if kind == 8:
        return items
    if kind == 9:
        return tuple(items)
    if kind == 10:
        return {_hashable(rng): v for v in items}
    if kind == 11:
        return {_hashable(rng) for _ in items}
    if kind == 12:
        return frozenset(_hashable(rng) for _ in items)
    if kind == 13:
        items.append(items)
        return items
    if kind == 14:
        return bytearray(rng.getrandbits(8) for _ in range(rng.randrange(12)))
    return iter(items)


def _hashable(rng):
    return rng.choice([_int(rng), _text(rng), rng.random(), None, True, (1, _text(rng))])
