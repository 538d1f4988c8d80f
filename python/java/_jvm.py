"""Starting the Java VM inside a process that Python started."""
import os
import sys
import threading

from java import pelsor

_lock = threading.Lock()
# Whether this process's Python started the VM, whose end then falls to
# Python's exit.
_started_here = False
_here = os.path.dirname(os.path.abspath(__file__))
_library_name = "libpelsor_java-%d.%d.so" % sys.version_info[:2]


def _find(env_name, candidates, what):
    path = os.environ.get(env_name)
    if path:
        if not os.path.exists(path):
            raise RuntimeError("%s names %s, which does not exist" % (env_name, path))
        return os.path.abspath(path)
    for c in candidates:
        if os.path.exists(c):
            return c
    raise RuntimeError("cannot find %s: set %s to its path" % (what, env_name))


def _java_home(java_home):
    if java_home:
        return java_home
    if os.environ.get("JAVA_HOME"):
        return os.environ["JAVA_HOME"]
    # Imported here: a process that Java started never needs them, and they
    # cost start-up time.
    import shutil

    java = shutil.which("java")
    if not java:
        raise RuntimeError("cannot find a Java VM: set JAVA_HOME or put java on PATH")
    return os.path.dirname(os.path.dirname(os.path.realpath(java)))


def _libjvm(java_home):
    home = _java_home(java_home)
    for sub in ("lib/server", "jre/lib/amd64/server", "lib/amd64/server", "jre/lib/server"):
        path = os.path.join(home, sub, "libjvm.so")
        if os.path.exists(path):
            return path
    raise RuntimeError("no libjvm.so under %s" % home)


def _build_path(*parts):
    return os.path.normpath(os.path.join(_here, os.pardir, os.pardir, *parts))


def is_started():
    """Whether the Java VM runs in this process (and has not shut down)."""
    return pelsor.jvm_started()


def start_jvm(class_path=(), options=(), java_home=None):
    """Starts the Java VM in this process and readies Java to call Python.

    ``class_path`` lists directories and jars for the VM beside this
    package's own jar; ``options`` are further VM options such as
    ``"-Xmx512m"``. The VM comes from ``java_home``, else ``JAVA_HOME``,
    else the ``java`` on ``PATH``. ``PELSOR_JVM_OPTIONS`` adds options from
    the environment, and ``PELSOR_JAR`` and ``PELSOR_LIBRARY`` name this
    package's jar and native library when they lie elsewhere than in the
    build tree. Raises RuntimeError when a VM already runs.
    """
    with _lock:
        if pelsor.jvm_started():
            raise RuntimeError("the Java VM is already running")
        _start(class_path, options, java_home)


def _start(class_path, options, java_home):
    # A build tree, an install tree (lib/pelsor/python/java), or a wheel
    # that carries both beside this file.
    from java._version import __version__

    jar = _find("PELSOR_JAR", [_build_path("pelsor.jar"), os.path.join(_here, "pelsor.jar"),
                               _build_path(os.pardir, os.pardir, "share", "java", "pelsor-%s.jar" % __version__)],
                "the jar of com.kavreen.python")
    library = _find("PELSOR_LIBRARY",
                    [_build_path("lib", _library_name), os.path.join(_here, _library_name),
                     _build_path(os.pardir, _library_name)],
                    _library_name)
    entries = [os.path.abspath(p) for p in class_path] + [jar]
    if os.environ.get("CLASSPATH"):
        entries += os.environ["CLASSPATH"].split(os.pathsep)
    # -Xrs leaves SIGINT and the other shutdown signals to Python.
    import shlex

    vm_options = ["-Djava.class.path=" + os.pathsep.join(entries),
                  "-Dpelsor.library=" + library, "-Xrs"]
    vm_options += list(options) + shlex.split(os.environ.get("PELSOR_JVM_OPTIONS", ""))
    os.environ["PELSOR_PROCESS_TYPE"] = "python"
    pelsor.start_jvm(_libjvm(java_home), vm_options)
    global _started_here
    _started_here = True
    # Loads the library, which runs the Python-started branch of its
    # start-up: from then on Java can call back into Python.
    pelsor.jclass("com.kavreen.python.Python").start(None)


def _start_default():
    """Starts the VM with default options unless one runs: the first use."""
    with _lock:
        if not pelsor.jvm_started():
            _start((), (), None)


def _end():
    """Runs the VM's shutdown hooks and deletes its deleteOnExit files, as
    the end of a Java program does, once Python's other exit handlers ran."""
    if _started_here:
        pelsor.run_java_shutdown()
