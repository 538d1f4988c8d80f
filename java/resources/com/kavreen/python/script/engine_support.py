"""What the javax.script engine needs of Python: module namespaces whose
missing names come from the context's global scope, print output sent to the
context's writers, and scripts whose last expression statement gives the
value of the script."""
import ast
import builtins
import io
import sys
import threading

_local = threading.local()
_lock = threading.Lock()
_active = 0


class Namespace(dict):
    """The globals of one engine scope. A name it lacks is looked up in the
    global scope of the context that the current thread evaluates in, after
    the builtins."""

    def __missing__(self, name):
        scope = getattr(_local, "global_scope", None)
        if scope is not None and name not in builtins.__dict__ and scope.containsKey(name):
            return scope.get(name)
        raise KeyError(name)


def new_namespace():
    return Namespace(__name__="__main__", __builtins__=builtins)


class _Stream(io.TextIOBase):
    """sys.stdout or sys.stderr while scripts run: text written on a thread
    that evaluates a script goes to its context's writer, any other to the
    stream it replaced."""

    def __init__(self, slot, original):
        self._slot = slot
        self._original = original

    def _target(self):
        return getattr(_local, self._slot, None)

    def write(self, text):
        writer = self._target()
        if writer is None:
            return self._original.write(text)
        writer.write(text)
        return len(text)

    def flush(self):
        writer = self._target()
        if writer is None:
            self._original.flush()
        else:
            writer.flush()

    def writable(self):
        return True

    @property
    def encoding(self):
        return getattr(self._original, "encoding", "utf-8")

    def __getattr__(self, name):
        return getattr(self._original, name)


def enter(writer, error_writer, global_scope):
    """Sends this thread's output to the writers until leave(); returns what
    leave() needs to put back."""
    global _active
    saved = tuple(getattr(_local, slot, None) for slot in ("out", "err", "global_scope"))
    _local.out, _local.err, _local.global_scope = writer, error_writer, global_scope
    with _lock:
        if _active == 0:
            if not isinstance(sys.stdout, _Stream):
                sys.stdout = _Stream("out", sys.stdout)
            if not isinstance(sys.stderr, _Stream):
                sys.stderr = _Stream("err", sys.stderr)
        _active += 1
    return saved


def leave(saved):
    global _active
    try:
        for writer in (_local.out, _local.err):
            if writer is not None:
                writer.flush()
    finally:
        _local.out, _local.err, _local.global_scope = saved
        with _lock:
            _active -= 1
            if _active == 0:
                for name in ("stdout", "stderr"):
                    stream = getattr(sys, name)
                    if isinstance(stream, _Stream):
                        setattr(sys, name, stream._original)


def within(writer, error_writer, global_scope, fn, *args):
    """fn(*args) with this thread's output sent to the writers and names
    missing from the namespaces looked up in `global_scope`; one call, since
    a thread that Python did not start keeps its thread-local data only
    while a call from Java lasts."""
    saved = enter(writer, error_writer, global_scope)
    try:
        return fn(*args)
    finally:
        leave(saved)


def compile_script(source, filename):
    """The script as code: its statements and, when the last statement is an
    expression, that expression apart, for its value."""
    tree = ast.parse(source, filename, "exec")
    last = None
    if tree.body and isinstance(tree.body[-1], ast.Expr):
        last = compile(ast.Expression(tree.body.pop().value), filename, "eval")
    return compile(tree, filename, "exec"), last


def run(compiled, namespace):
    body, last = compiled
    exec(body, namespace)
    return None if last is None else eval(last, namespace)
