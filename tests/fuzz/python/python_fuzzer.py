"""The Python side of the seeded fuzzer: random Python values through Java
methods, constructors, fields, overloads, collections and callbacks.

Case i of seed s draws its values from random.Random(s * 1000003 + i), so
one case runs again alone. A failure is a broken promise: an exception of a
kind nothing documents (SystemError above all), a round trip that is not
exact, an object that Java holds coming back as another one, an exception
from a callback that does not come back as itself.
"""
import math
import random
import sys
import time
import traceback

from java import implements, jarray, jclass

Target = jclass("com.kavreen.python.fuzz.Target")
ArrayList = jclass("java.util.ArrayList")
BigInteger = jclass("java.math.BigInteger")
HashMap = jclass("java.util.HashMap")
HashSet = jclass("java.util.HashSet")
Throwable = jclass("java.lang.Throwable")

MAX_FAILURES = 5


class Boom(Exception):
    """What the odd objects' special methods raise."""


class Failure(Exception):
    pass


def _boom(*args):
    raise Boom("boom")


_SPECIALS = ["__eq__", "__hash__", "__len__", "__iter__", "__index__", "__str__", "__bool__", "__repr__",
             "__int__", "__float__", "__getitem__", "__contains__"]


def odd_object(rng):
    """An object some of whose special methods raise."""
    chosen = rng.sample(_SPECIALS, rng.randrange(1, 5))
    namespace = {name: _boom for name in chosen}
    if "__len__" not in chosen and "__getitem__" in chosen:
        namespace["__len__"] = lambda self: 3
    return type("Odd_" + "_".join(n.strip("_") for n in chosen), (), namespace)()


def big_int(rng):
    bits = rng.choice([1, 7, 8, 15, 16, 31, 32, 33, 53, 63, 64, 65, 128, rng.randrange(1, 70), rng.randrange(1, 20000)])
    v = rng.getrandbits(bits) if rng.random() < 0.5 else 2 ** bits + rng.randrange(-2, 2)
    return -v if rng.random() < 0.5 else v


def text(rng):
    n = rng.choice([0, 1, 1, 2, 3, 8, 40, 300, rng.randrange(1 << 16)])
    if n > 300:
        return rng.choice(["x", "\xe9", "\u20ac", "\udbff", "\U0001f600"]) * n
    pools = [(0, 1), (1, 0x80), (0x80, 0x100), (0x100, 0xD800), (0xD800, 0xDC00), (0xDC00, 0xE000),
             (0xE000, 0x10000), (0x10000, 0x110000)]
    return "".join(chr(rng.randrange(*rng.choice(pools))) for _ in range(n))


def memory(rng):
    data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(40)))
    kind = rng.randrange(4)
    if kind == 0:
        return memoryview(data)
    if kind == 1:
        return memoryview(data)[::rng.choice([2, 3, -1])]
    if kind == 2:
        view = memoryview(bytearray(data))
        view.release()
        return view
    return memoryview(bytearray(data)).cast("B", shape=[len(data)]) if data else memoryview(b"")


def nest(rng, depth):
    value = rng.choice([[], {}, (), 0])
    for _ in range(depth):
        value = rng.choice([[value], (value,), {"k": value}])
    return value


def holding_itself(rng):
    kind = rng.randrange(3)
    if kind == 0:
        x = [1]
        x.append(x)
    elif kind == 1:
        x = {}
        x["self"] = x
    else:
        x = [{}]
        x[0]["up"] = x
    return x


def scalar(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return None
    if kind == 1:
        return rng.random() < 0.5
    if kind in (2, 3):
        return big_int(rng)
    if kind == 4:
        return rng.choice([0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1.7976931348623157e308,
                           3.4028235e38, 3.5e38, 1.4e-45, rng.uniform(-1e6, 1e6), 0.1])
    return text(rng)


def value(rng, depth=0):
    kind = rng.randrange(14 if depth < 3 else 1)
    if kind == 0 or depth >= 3:
        return scalar(rng)
    if kind == 1:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(20)))
    if kind == 2:
        return bytearray(rng.getrandbits(8) for _ in range(rng.randrange(20)))
    if kind == 3:
        return memory(rng)
    if kind == 4:
        return odd_object(rng)
    if kind == 5:
        # Now and then deeper than any stack holds: a RecursionError, never a crash.
        return nest(rng, rng.randrange(1, 300) if rng.random() < 0.9 else rng.randrange(300, 30000))
    if kind == 6:
        return holding_itself(rng)
    items = [value(rng, depth + 1) for _ in range(rng.randrange(5))]
    if kind == 7:
        return items
    if kind == 8:
        return tuple(items)
    if kind == 9:
        return {hashable(rng): v for v in items}
    if kind == 10:
        return {hashable(rng) for _ in items}
    if kind == 11:
        return rng.choice([range(rng.randrange(-3, 10)), iter(items), (x for x in items), frozenset()])
    if kind == 12:
        return rng.choice([Target(), ArrayList(), HashMap(), jarray("I")([1, 2]), jarray("Ljava.lang.Object;")(2)])
    return scalar(rng)


def hashable(rng):
    return rng.choice([big_int(rng), text(rng), rng.random(), None, True, (1, text(rng)), math.nan])


def as_utf16(s):
    """A str as it comes back from Java: UTF-16 cannot tell a high surrogate
    followed by a low one from the character the pair encodes."""
    return s.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def safe_repr(x):
    try:
        r = repr(x)
    except Exception as e:  # an odd object's __repr__, or a str too long to print
        r = "<%s, repr raised %s>" % (type(x).__name__, type(e).__name__)
    return r if len(r) < 300 else r[:300] + "..."


_ALLOWED = (TypeError, ValueError, OverflowError, IndexError, KeyError, RecursionError, Boom, Throwable,
            UnicodeError)


class Case:
    def __init__(self, rng):
        self.rng = rng
        self.log = []

    def note(self, *parts):
        self.log.append(" ".join(p if isinstance(p, str) else safe_repr(p) for p in parts))

    def check(self, promise, what):
        if not promise:
            raise Failure(what)

    def attempt(self, what, fn, *args):
        """Runs one step: it returns, or raises an exception of a documented kind."""
        self.note("  ", what, *args)
        try:
            return True, fn(*args)
        except _ALLOWED as e:
            if isinstance(e, UnicodeError) and not isinstance(args[0] if args else None, (str, bytes)):
                raise Failure("%s: %r" % (what, e)) from e
            return False, e
        except Exception as e:
            raise Failure("%s raised %s: %s" % (what, type(e).__name__, safe_repr(e))) from e

    def run(self):
        getattr(self, self.rng.choice(_OPERATIONS))()

    def echoes(self):
        x = value(self.rng)
        self.note("echoes", x)
        for name in self.rng.sample(_ECHOES, 4):
            ok, got = self.attempt(name, getattr(Target, name), x)
            if ok:
                self.exact(name, x, got)

    def exact(self, name, x, got):
        """What an echo returned against what it was given, where the trip is exact."""
        if name == "echoLong" and type(x) is int:
            self.check(got == x, "echoLong gave %r" % got)
        elif name in ("echoDouble", "echoObject") and type(x) is float:
            self.check(type(got) is float and (got == x and math.copysign(1, got) == math.copysign(1, x)
                                               or math.isnan(got) and math.isnan(x)), "%s gave %r" % (name, got))
        elif name in ("echoString", "echoObject") and type(x) is str:
            self.check(got == as_utf16(x) and type(got) is str, "%s gave %s" % (name, safe_repr(got)))
        elif name == "echoObject" and type(x) is int and not -2 ** 63 <= x < 2 ** 63:
            # Beyond 64 bits an int meets Object as a BigInteger, which comes
            # back as a proxy of itself.
            self.check(isinstance(got, BigInteger) and int(got.toString(16), 16) == x, "echoObject gave %r" % got)
        elif name == "echoObject" and (type(x) in (int, bool) or x is None):
            self.check(got == x and type(got) is type(x), "echoObject gave %r" % got)
        elif name == "echoObject" and (type(x) in (list, dict) or type(x).__name__.startswith("Odd")):
            self.check(got is x, "echoObject gave back another object: %s" % safe_repr(got))
        elif name == "echoBytes" and isinstance(x, (bytes, bytearray)):
            self.check(bytes(b & 0xFF for b in got) == bytes(x), "echoBytes gave %s" % safe_repr(got))
        elif name == "echoBytes" and isinstance(x, memoryview):
            self.check(bytes(b & 0xFF for b in got) == x.tobytes(), "echoBytes of a view gave %s" % safe_repr(got))
        elif name == "echoInts" and isinstance(x, list) and all(type(v) is int for v in x):
            self.check(list(got) == x, "echoInts gave %s" % safe_repr(got))
        elif name == "echoList" and isinstance(x, list) and all(type(v) in (int, str) for v in x):
            self.check(list(got) == [as_utf16(v) if type(v) is str else v for v in x],
                       "echoList gave %s" % safe_repr(got))
        elif name == "echoChar" and type(x) is str:
            self.check(got == as_utf16(x), "echoChar gave %r" % got)

    def overloads(self):
        x = value(self.rng)
        self.note("overloads", x)
        first = self.attempt("take", Target.take, x)
        second = self.attempt("take again", Target.take, x)
        if first[0] and second[0]:
            self.check(first[1] == second[1], "take chose %s, then %s" % (first[1], second[1]))
        args = [value(self.rng, 2) for _ in range(self.rng.randrange(4))]
        self.attempt("take(*args)", Target.take, *args)
        self.attempt("joined", Target.joined, *args)
        self.attempt("Target(...)", Target, *args)

    def fields(self):
        x = value(self.rng)
        self.note("fields", x)
        owner = Target if self.rng.random() < 0.5 else Target()
        names = ["z", "b", "c", "s", "i", "j", "f", "d", "string", "object"]
        if owner is Target:
            names = [n + "Static" for n in names] + ["intsStatic", "listStatic"]
        else:
            names += ["doubles", "map"]
        name = self.rng.choice(names)
        ok, _ = self.attempt("set " + name, setattr, owner, name, x)
        if not ok:
            return
        ok, got = self.attempt("get " + name, getattr, owner, name)
        self.check(ok, "reading %s back failed" % name)
        self.exact({"j": "echoLong", "d": "echoDouble", "string": "echoString", "object": "echoObject",
                    "c": "echoChar"}.get(name.replace("Static", ""), ""), x, got)

    def collections(self):
        java = self.rng.choice([ArrayList, HashMap, HashSet])()
        for _ in range(6):
            x = value(self.rng, 1)
            if isinstance(java, ArrayList):
                ok, _ = self.attempt("add", java.add, x)
                if ok and type(x) in (int, str, float, bool):
                    got = java.get(java.size() - 1)
                    self.exact("echoObject", x, got)
                self.attempt("contains", java.contains, x)
                self.attempt("index", lambda: java.index(x))
            elif isinstance(java, HashMap):
                key = self.rng.choice([x, hashable(self.rng)])
                ok, _ = self.attempt("put", java.put, key, x)
                self.attempt("get", java.get, key)
                self.attempt("in", lambda: key in java)
                self.attempt("pop", lambda: java.pop(key, None))
            else:
                self.attempt("add", java.add, x)
                self.attempt("in", lambda: x in java)
            self.attempt("len", len, java)
        self.attempt("list", list, java)
        self.attempt("sorted", Target.sorted, ArrayList(java) if not isinstance(java, HashMap) else java.keySet(),
                     self.rng.choice([lambda a, b: 0, _boom, lambda a, b: (a > b) - (a < b)]))

    def callbacks(self):
        x = value(self.rng)
        self.note("callbacks", x)
        raised = Boom("from a callback %d" % self.rng.randrange(1000))

        ran = []

        def fail(_=None):
            ran.append(True)
            raise raised

        kind = self.rng.randrange(4)
        if kind == 0:
            ok, got = self.attempt("apply echo", Target.apply, lambda v: v, x)
            if ok:
                self.exact("echoObject", x, got)
        elif kind == 1:
            ok, got = self.attempt("apply raising", Target.apply, fail, x)
            # Where no overload takes x, the callback never runs.
            self.check(not ok and (got is raised or not ran), "a callback's exception came back as %s"
                       % safe_repr(got))
        elif kind == 2:
            ok, got = self.attempt("call", Target.call, lambda: x)
            if ok:
                self.exact("echoObject", x, got)
        else:
            ok, got = self.attempt("apply implements", Target.apply, Passing(), x)
            if ok:
                self.exact("echoObject", x, got)

    def text_and_hash(self):
        x = value(self.rng)
        self.note("text_and_hash", x)
        for fn in (Target.text, Target.hash, lambda v: Target.same(v, v)):
            self.attempt(getattr(fn, "__name__", "same"), fn, x)


class Passing(implements("java.util.function.Function")):
    def apply(self, v):
        return v


_OPERATIONS = ["echoes", "overloads", "fields", "collections", "callbacks", "text_and_hash"]
_ECHOES = ["echoBoolean", "echoByte", "echoChar", "echoShort", "echoInt", "echoLong", "echoFloat", "echoDouble",
           "echoString", "echoObject", "echoInteger", "echoBytes", "echoInts", "echoLongs", "echoDoubles",
           "echoChars", "echoObjects", "echoList", "echoMap", "echoSet", "echoCollection"]


def run(seed, first, cases, seconds, progress):
    """Runs cases first, first + 1, ... until `cases` ran or `seconds` passed; (run, failed)."""
    deadline = time.monotonic() + seconds if seconds > 0 else None
    done = failed = 0
    marker = open(progress, "w") if progress else None
    i = first
    while done < cases and failed < MAX_FAILURES and (deadline is None or time.monotonic() < deadline):
        if marker:
            marker.seek(0)
            marker.write("python %d %d\n" % (seed, i))
            marker.truncate()
            marker.flush()
        case = Case(random.Random(seed * 1000003 + i))
        try:
            try:
                case.run()
            except Failure:
                raise
            except Exception as e:  # outside the steps that check: still a failure of this case
                raise Failure("the case raised %s" % type(e).__name__) from e
        except Failure as f:
            failed += 1
            report = ("FAIL python seed %d case %d: %s\n%s\n  reproduce: make fuzz SIDE=python SEED=%d CASE=%d\n"
                      % (seed, i, f, "\n".join(case.log), seed, i))
            if f.__cause__ is not None:
                report += "".join(traceback.format_exception(type(f.__cause__), f.__cause__,
                                                             f.__cause__.__traceback__))
            # Surrogates and other text the terminal may not take, escaped.
            sys.stdout.write(report.encode("ascii", "backslashreplace").decode("ascii"))
            sys.stdout.flush()
        done += 1
        i += 1
    if marker:
        marker.close()
    return done, failed
