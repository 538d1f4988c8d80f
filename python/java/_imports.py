"""Java packages as Python modules: ``import java.util`` and
``from java.util import ArrayList, HashMap``.

A finder placed last on ``sys.meta_path`` answers for ``java.<package>``
names that no other finder found, so this package's own modules
(``java.pelsor`` and the private ones) always come first; Java reserves the
``java.`` packages to the JDK, whose names never meet them. A Java package
module finds its classes on first use of their names through ``jclass`` and
keeps them as attributes; its subpackages come the same way.
"""
import importlib
import sys
import threading
import types

_PREFIX = "java."

_packages = None  # names of the VM's java.* packages, read once
_packages_lock = threading.Lock()


def _not_found_errors():
    from java import jclass
    return (jclass("java.lang.ClassNotFoundException"), jclass("java.lang.NoClassDefFoundError"))


def _vm_packages():
    """The java.* package names that the VM's own modules hold."""
    from java import jclass
    global _packages
    with _packages_lock:
        if _packages is None:
            names = set()
            try:
                layer = jclass("java.lang.ModuleLayer")
            except _not_found_errors():
                layer = None  # a VM before modules: is_package looks for resources
            if layer is not None:
                for module in layer.boot().modules():
                    names.update(p for p in module.getPackages() if p.startswith(_PREFIX))
            _packages = frozenset(names)
        return _packages


def is_package(name):
    """Whether ``name`` (dotted, under ``java.``) is a package of the VM,
    or the parent of one."""
    packages = _vm_packages()
    if packages:
        if name in packages:
            return True
        prefix = name + "."
        return any(p.startswith(prefix) for p in packages)
    from java import jclass
    loader = jclass("java.lang.ClassLoader").getSystemClassLoader()
    return loader.getResource(name.replace(".", "/") + "/") is not None


def _find_class(qualified):
    """The proxy class named ``qualified``, or None when there is none."""
    from java import jclass
    try:
        return jclass(qualified)
    except _not_found_errors():
        return None


class JavaPackage(types.ModuleType):
    """A Java package. Its attributes are the package's public classes and
    its subpackages, found on first use."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        qualified = self.__name__ + "." + name
        cls = _find_class(qualified)
        if cls is not None:
            setattr(self, name, cls)
            return cls
        if is_package(qualified):
            return importlib.import_module(qualified)
        raise AttributeError("Java package %s has no class or package %s" % (self.__name__, name))

    def __repr__(self):
        return "<Java package %s>" % self.__name__


# The finder and the loader define what the import system calls of them;
# importlib.abc is not their base, since importing it costs more than the
# rest of the package (about 2 ms on 3.8, 20 ms with the pathlib and typing
# that it pulls in on 3.11).
class _Loader:
    def create_module(self, spec):
        module = JavaPackage(spec.name)
        module.__path__ = []
        return module

    def exec_module(self, module):
        pass


class JavaPackageFinder:
    """Finds Java packages under ``java.``; placed last on ``sys.meta_path``."""

    _loader = _Loader()

    def invalidate_caches(self):
        pass

    def find_spec(self, fullname, path=None, target=None):
        if not fullname.startswith(_PREFIX):
            return None
        if is_package(fullname):
            # Imported here, at the first Java package: start-up has no use
            # for it (a quarter of a millisecond on 3.8).
            from importlib.machinery import ModuleSpec
            return ModuleSpec(fullname, self._loader, is_package=True)
        parent, _, name = fullname.rpartition(".")
        if isinstance(sys.modules.get(parent), JavaPackage) and _find_class(fullname) is not None:
            raise ImportError("%s is a Java class, not a package: use 'from %s import %s'"
                              % (fullname, parent, name), name=fullname)
        return None


def install():
    if not any(isinstance(f, JavaPackageFinder) for f in sys.meta_path):
        sys.meta_path.append(JavaPackageFinder())
