"""Java collections as Python collections.

The proxy class of every Java class that implements one of the interfaces
below gets the Python methods of the matching ``collections.abc`` class
that Java lacks (``keys``, ``items``, ``setdefault``, ``append``,
``extend``, set operators, ...); ``len``, ``in``, iteration and indexing
come from java.pelsor itself. The interfaces' proxy classes are registered
with those abstract classes, so ``isinstance(hash_map, Mapping)`` holds.

Where Java already has a method of the same name, the Java method stays,
with Java's meaning: ``List.remove(int)`` removes by index, ``Set.remove``
and ``Collection.remove`` return a bool and never raise ``KeyError``,
``Map.values()`` is Java's live ``Collection``. The one exception is
``Map.get``, which also takes Python's ``default``.
"""
import collections.abc as abc
import threading

_MISSING = object()


def _mixins(source, names):
    return {name: source.__dict__[name] if name in source.__dict__ else getattr(source, name)
            for name in names}


class _Iterator:
    """Enumeration as an iterator."""

    def __iter__(self):
        return self

    def __next__(self):
        if not self.hasMoreElements():
            raise StopIteration
        return self.nextElement()


class _Entry:
    """Map.Entry as a (key, value) pair: ``for k, v in m.entrySet()``."""

    def __len__(self):
        return 2

    def __iter__(self):
        yield self.getKey()
        yield self.getValue()

    def __getitem__(self, index):
        return (self.getKey(), self.getValue())[index]


class _List:
    def __reversed__(self):
        it = self.listIterator(len(self))
        while it.hasPrevious():
            yield it.previous()

    def index(self, value, start=0, stop=None):
        n = len(self)
        start, stop, _ = slice(start, stop).indices(n)
        i = self.subList(start, stop).indexOf(value) if start < stop else -1
        if i < 0:
            raise ValueError("%r is not in the Java list" % (value,))
        return start + i

    def count(self, value):
        from java import jclass
        return jclass("java.util.Collections").frequency(self, value)

    def insert(self, index, value):
        n = len(self)
        index = max(0, min(n, index + n if index < 0 else index))
        self.add(index, value)

    def append(self, value):
        self.add(value)

    def extend(self, values):
        for v in list(values) if values is self else values:
            self.add(v)

    def __iadd__(self, values):
        self.extend(values)
        return self

    def pop(self, index=-1):
        n = len(self)
        i = index + n if index < 0 else index
        if not 0 <= i < n:
            raise IndexError("pop index out of range" if n else "pop from empty Java list")
        return self.remove(i)

    def reverse(self):
        from java import jclass
        jclass("java.util.Collections").reverse(self)

    def _pelsor_setslice(self, key, values):
        n = len(self)
        start, stop, step = key.indices(n)
        values = list(values)
        if step == 1:
            stop = max(start, stop)
            window = self.subList(start, stop)
            window.clear()
            for offset, v in enumerate(values):
                self.add(start + offset, v)
            return
        targets = range(start, stop, step)
        if len(targets) != len(values):
            raise ValueError("attempt to assign sequence of size %d to extended slice of size %d"
                             % (len(values), len(targets)))
        for i, v in zip(targets, values):
            self.set(i, v)

    def _pelsor_delslice(self, key):
        start, stop, step = key.indices(len(self))
        if step == 1:
            if start < stop:
                self.subList(start, stop).clear()
            return
        for i in sorted(range(start, stop, step), reverse=True):
            self.remove(i)


class _Set:
    @classmethod
    def _from_iterable(cls, items):
        # Set operators give Python sets: a Java set of the operand's class
        # may have no constructor that takes an iterable.
        return set(items)

    def discard(self, value):
        self.remove(value)

    def pop(self):
        it = self.iterator()
        if not it.hasNext():
            raise KeyError("pop from an empty Java set")
        value = it.next()
        it.remove()
        return value


class _Map:
    def keys(self):
        return abc.KeysView(self)

    def items(self):
        return abc.ItemsView(self)

    def get(self, key, default=None):
        # One call either way; getOrDefault tells a key held with null
        # from a missing one.
        return self.getOrDefault(key, default)

    def pop(self, key, default=_MISSING):
        if key in self:
            return self.remove(key)
        if default is _MISSING:
            raise KeyError(key)
        return default

    def popitem(self):
        it = self.entrySet().iterator()
        if not it.hasNext():
            raise KeyError("popitem(): Java map is empty")
        entry = it.next()
        item = (entry.getKey(), entry.getValue())
        it.remove()
        return item

    def setdefault(self, key, default=None):
        if key in self:
            return self[key]
        self[key] = default
        return default


# Interface -> (abstract class, Python methods). The set operators and the
# Mapping/Sequence helpers come from the abstract classes themselves.
_SET_NAMES = ["__le__", "__lt__", "__ge__", "__gt__", "__and__", "__rand__", "__or__", "__ror__",
              "__sub__", "__rsub__", "__xor__", "__rxor__", "isdisjoint", "__ior__", "__iand__",
              "__ixor__", "__isub__"]
_MAP_NAMES = ["update"]

PROTOCOLS = {
    "java.lang.Iterable": (abc.Iterable, {}),
    "java.util.Collection": (abc.Collection, {}),
    "java.util.List": (abc.MutableSequence, dict(vars(_List))),
    "java.util.Set": (abc.MutableSet, dict(_mixins(abc.MutableSet, _SET_NAMES), **vars(_Set))),
    "java.util.Map": (abc.MutableMapping, dict(_mixins(abc.MutableMapping, _MAP_NAMES), **vars(_Map))),
    "java.util.Map$Entry": (abc.Sequence, dict(vars(_Entry))),
    "java.util.Iterator": (abc.Iterator, {}),
    "java.util.Enumeration": (abc.Iterator, dict(vars(_Iterator))),
}
# Methods that replace Java's method of the same name, in every class that
# implements the interface: they keep its Java meaning and add Python's.
OVERRIDES = {"java.util.Map": {"get"}}

_SKIP = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__slots__", "_abc_impl"}


def add_methods(interface, namespace, inherited):
    """Adds the Python methods of ``interface`` to the namespace of a proxy
    class that implements it; ``inherited`` when its superclass does too,
    whose proxy then holds them already. A Java method that a Python one
    replaces stays reachable as ``_pelsor_java_<name>``."""
    methods = PROTOCOLS[interface][1]
    for name in OVERRIDES.get(interface, ()):
        if name in namespace:
            namespace["_pelsor_java_" + name] = namespace[name]
            namespace[name] = methods[name]
    if inherited:
        return
    for name, fn in methods.items():
        if name not in _SKIP:
            namespace.setdefault(name, fn)


_registered = set()
_register_lock = threading.Lock()


def class_made(cls, interfaces):
    """Registers the proxy classes of ``interfaces``, which ``cls``
    implements, with their abstract classes, the first time."""
    from java import jclass
    for interface in interfaces:
        if interface not in _registered:
            proxy = jclass(interface)
            with _register_lock:
                if interface not in _registered:
                    PROTOCOLS[interface][0].register(proxy)
                    _registered.add(interface)
