"""Use Java from Python.

``jclass(name)`` gives the proxy class of a Java class: call it to run a
constructor, and use its attributes for static fields and methods. Proxies of
Java objects expose the instance fields and methods; proxies of Java
exceptions are Python exceptions. ``jarray(signature)`` gives array classes,
and ``implements(*interfaces)`` a base for Python classes whose instances
Java code can call through those interfaces.

Java packages import as Python modules: ``import java.util``, ``from
java.util import ArrayList``.

In a process that Python started, the Java VM starts on first use with
default options, or earlier through ``start_jvm``; ``is_started`` tells
whether it runs.
"""
import atexit
import sys
import threading

from java import _imports


def _other_python(error):
    """The ImportError for an extension built for another Python."""
    import glob
    import os
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    built = sorted(os.path.basename(p) for p in glob.glob(os.path.join(here, "pelsor.*.so")))
    if not built:
        return error
    tags = sorted({b.split(".")[1] for b in built})
    return ImportError("java.pelsor was built for another Python (%s), and this is Python %d.%d (%s): "
                       "build the package for this interpreter"
                       % (", ".join(built), sys.version_info[0], sys.version_info[1], sys.implementation.cache_tag),
                       name="java.pelsor", path=os.path.join(here, built[0])) if tags else error


try:
    from java.pelsor import (JavaArray, JavaClass, JavaObject, JavaThrowable, JByte, JChar,
                             JDouble, JFloat, JInt, JLong, JShort, cast, jarray, jclass)
except ImportError as _error:
    if _error.name != "java.pelsor":
        raise
    raise _other_python(_error) from None

__all__ = ["JavaArray", "JavaClass", "JavaObject", "JavaThrowable", "JByte", "JChar", "JDouble",
           "JFloat", "JInt", "JLong", "JShort", "cast",
           "implements", "is_started", "jarray", "jclass", "start_jvm", "synchronized"]

_imports.install()


def _end_java():
    # Registered as the package loads, so that it runs after the exit
    # handlers of the code that uses Java.
    jvm = sys.modules.get("java._jvm")
    if jvm is not None:
        jvm._end()


atexit.register(_end_java)

# Names whose modules load at their first use: a process that Java started
# never starts a VM, and has no use for either module at start-up. Once
# read, a name is bound here like any other.
_first_use = {"is_started": "_jvm", "start_jvm": "_jvm", "_start_default": "_jvm", "_jvm": "_jvm",
              "__version__": "_version", "_version": "_version"}


def __getattr__(name):
    module = _first_use.get(name)
    if module is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    import importlib

    # The import binds the submodule here; under its lock a second thread
    # waits for the whole module.
    loaded = importlib.import_module(__name__ + "." + module)
    value = loaded if name == module else getattr(loaded, name)
    globals()[name] = value
    return value


def __dir__():
    return sorted((set(globals()) - {"__getattr__", "__dir__", "_first_use"}) | set(_first_use))


_bases = {}
_bases_lock = threading.Lock()


def implements(*interfaces):
    """A base class whose subclasses' instances implement Java interfaces.

    Each interface is a proxy class or a name, as ``jclass`` takes it. An
    instance passed to Java becomes a Java object of those interfaces whose
    methods run the Python methods of the same names; ``equals``,
    ``hashCode`` and ``toString`` follow ``==``, ``hash()`` and ``str()``::

        class Task(java.implements("java.lang.Runnable")):
            def run(self):
                ...
    """
    if not interfaces:
        raise TypeError("implements() needs at least one Java interface")
    classes = tuple(i if isinstance(i, JavaClass) else jclass(i) for i in interfaces)
    for c in classes:
        if not c.__javainterface__:
            raise TypeError("%s is not a Java interface" % c.__javaname__)
    with _bases_lock:
        base = _bases.get(classes)
        if base is None:
            names = ", ".join(c.__javaname__ for c in classes)
            base = type("implements(%s)" % names, (), {
                "_pelsor_interfaces": classes,
                "__doc__": "Base of Python implementations of %s." % names,
                "__module__": __name__,
            })
            _bases[classes] = base
    return base


class synchronized:
    """``with synchronized(obj):`` holds the Java monitor of ``obj`` for the
    block, as Java's ``synchronized (obj)`` does; ``with obj:`` does the same
    for objects that are not ``AutoCloseable`` (whose ``with`` closes them)."""

    __slots__ = ("_obj",)

    def __init__(self, obj):
        if not isinstance(obj, JavaObject):
            raise TypeError("synchronized() takes a Java object, not %s" % type(obj).__name__)
        self._obj = obj

    def __enter__(self):
        return JavaObject.__enter__(self._obj)

    def __exit__(self, *exc):
        return JavaObject.__exit__(self._obj, *exc)
