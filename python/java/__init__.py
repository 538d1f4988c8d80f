"""Use Java from Python.

``jclass(name)`` gives the proxy class of a Java class: call it to run a
constructor, and use its attributes for static fields and methods. Proxies of
Java objects expose the instance fields and methods; proxies of Java
exceptions are Python exceptions. ``jarray(signature)`` gives array classes,
and ``implements(*interfaces)`` a base for Python classes whose instances
Java code can call through those interfaces.

In a process that Python started, the Java VM starts on first use with
default options, or earlier through ``start_jvm``.
"""
import threading

from java.pelsor import (JavaArray, JavaClass, JavaObject, JavaThrowable, cast,
                         jarray, jclass)
from java._jvm import _start_default, start_jvm  # noqa: F401
from java._version import __version__  # noqa: F401

__all__ = ["JavaArray", "JavaClass", "JavaObject", "JavaThrowable", "cast",
           "implements", "jarray", "jclass", "start_jvm"]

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
