"""What several test modules of this folder share."""
import contextlib
import json
import os
import subprocess
import sys
import textwrap

import java
import pelsor_java
from java import jclass

MISSING = object()


@contextlib.contextmanager
def rebound(name, value):
    """Binds the module global `name` of pelsor_java to `value` (or removes
    it for MISSING) for the duration of the block."""
    old = pelsor_java.__dict__.get(name, MISSING)
    if value is MISSING:
        del pelsor_java.__dict__[name]
    else:
        pelsor_java.__dict__[name] = value
    try:
        yield
    finally:
        if old is MISSING:
            pelsor_java.__dict__.pop(name, None)
        else:
            pelsor_java.__dict__[name] = old


def raised(fn, *args, **kwargs):
    """The exception that fn raises, with its traceback (which assertRaises
    drops)."""
    try:
        fn(*args, **kwargs)
    except BaseException as e:
        return e
    raise AssertionError("%r raised nothing" % (fn,))


def library_entries(exc):
    """Names of the traceback entries that pelsor_java added to `exc`."""
    names = []
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_globals is pelsor_java.__dict__:
            names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


def run_python(args, **env):
    """The finished Python process with these arguments."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(java.__file__)))
    child_env = {k: v for k, v in os.environ.items() if k != "PELSOR_PROCESS_TYPE"}
    child_env.update(PYTHONPATH=package_root,
                     JAVA_HOME=jclass("java.lang.System").getProperty("java.home"), **env)
    python = os.path.join(sys.base_prefix, "bin", "python%d.%d" % sys.version_info[:2])
    return subprocess.run([python] + args, env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)


def run_python_child(script, **env):
    """The standard output of a Python process that runs `script`."""
    done = run_python(["-c", textwrap.dedent(script)], **env)
    if done.returncode != 0:
        raise AssertionError("child failed (%d):\n%s" % (done.returncode, done.stderr))
    return done.stdout


def python_child(script, **env):
    return json.loads(run_python_child(script, **env).strip().splitlines()[-1])
