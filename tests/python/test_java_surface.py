"""The rest of the Python surface: monitors, signatures and stubs, the
ImportError of an extension built for another Python."""
import ast
import glob
import inspect
import os
import re
import subprocess
import sys
import threading
import time
import unittest

import java
from java import jclass, pelsor

Thread = jclass("java.lang.Thread")


class MonitorTest(unittest.TestCase):
    def test_with_holds_the_monitor_and_releases_it_on_errors(self):
        o = jclass("java.lang.Object")()
        for enter in (lambda: o, lambda: java.synchronized(o)):
            with self.subTest(enter=enter):
                with enter() as held:
                    self.assertIs(held, o)
                    self.assertTrue(Thread.holdsLock(o))
                    with o:  # monitors are reentrant
                        self.assertTrue(Thread.holdsLock(o))
                self.assertFalse(Thread.holdsLock(o))
                with self.assertRaises(KeyError):
                    with enter():
                        raise KeyError("x")
                self.assertFalse(Thread.holdsLock(o))

    def test_another_thread_waits_for_the_monitor(self):
        o = jclass("java.util.ArrayList")()
        order, inside = [], threading.Event()

        def contender():
            inside.wait()
            with o:
                order.append("contender")

        t = threading.Thread(target=contender)
        t.start()
        with o:
            inside.set()
            time.sleep(0.2)   # the contender is blocked meanwhile, with the interpreter lock free
            order.append("holder")
        t.join(10)
        self.assertEqual(order, ["holder", "contender"])

    def test_bad_exits(self):
        o = jclass("java.lang.Object")()
        with self.assertRaises(jclass("java.lang.IllegalMonitorStateException")):
            o.__exit__(None, None, None)
        errors = []
        with o:
            t = threading.Thread(target=lambda: self._exit_elsewhere(o, errors))
            t.start()
            t.join(10)
            self.assertTrue(Thread.holdsLock(o))
        self.assertEqual(errors, ["IllegalMonitorStateException"])
        with self.assertRaises(TypeError):
            java.synchronized("not Java")

    @staticmethod
    def _exit_elsewhere(o, errors):
        try:
            o.__exit__(None, None, None)
        except jclass("java.lang.IllegalMonitorStateException"):
            errors.append("IllegalMonitorStateException")

    def test_closeables_still_close(self):
        closed = jclass("java.io.StringReader")("x")
        with closed:
            pass
        with self.assertRaises(jclass("java.io.IOException")):
            closed.read()


def _stub_functions(path):
    with open(path) as f:
        tree = ast.parse(f.read())
    return {node.name: [a.arg for a in node.args.args] + ([node.args.vararg.arg] if node.args.vararg else [])
            for node in tree.body if isinstance(node, ast.FunctionDef)}


class SignatureTest(unittest.TestCase):
    def test_every_function_has_its_own_signature_and_a_stub(self):
        here = os.path.dirname(java.__file__)
        self.assertTrue(os.path.exists(os.path.join(here, "py.typed")))
        stubs_of = {"java": _stub_functions(os.path.join(here, "__init__.pyi")),
                    "java._jvm": _stub_functions(os.path.join(here, "__init__.pyi")),
                    "java.pelsor": _stub_functions(os.path.join(here, "pelsor.pyi"))}
        for module in (java, pelsor):
            names = [n for n in dir(module) if not n.startswith("_") and
                     (inspect.isbuiltin(getattr(module, n)) or inspect.isfunction(getattr(module, n)))]
            for name in names:
                with self.subTest(module=module.__name__, name=name):
                    fn = getattr(module, name)
                    stubs = stubs_of[fn.__module__]
                    params = [p.name for p in inspect.signature(fn).parameters.values()]
                    self.assertEqual(getattr(fn, "__name__", name), name)
                    self.assertIn(name, stubs)
                    self.assertEqual(params, stubs[name])
                    self.assertTrue(fn.__doc__)
        self.assertEqual(str(inspect.signature(java.jclass)), "(name)")
        self.assertTrue(java.jclass.__doc__.startswith("The proxy class"))


NO_VM = """
    import json, java
    results = [java.is_started()]
    for attempt in range(2):
        try:
            import java.util
        except RuntimeError as e:
            results.append(str(e))
    results.append(java.is_started())
    print(json.dumps(results))
"""


class NoVmTest(unittest.TestCase):
    def test_a_vm_that_cannot_start_is_a_clear_error_each_time(self):
        import json
        import textwrap
        env = {k: v for k, v in os.environ.items() if k not in ("PELSOR_PROCESS_TYPE", "JAVA_HOME")}
        env.update(PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(java.__file__))),
                   JAVA_HOME="/nonexistent/jdk")
        python = os.path.join(sys.base_prefix, "bin", "python%d.%d" % sys.version_info[:2])
        done = subprocess.run([python, "-c", textwrap.dedent(NO_VM)], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        results = json.loads(done.stdout)
        self.assertEqual(results[0], False)
        self.assertEqual(results[1], "no libjvm.so under /nonexistent/jdk")
        self.assertEqual(results[2], results[1])
        self.assertEqual(results[3], False)


class OtherPythonTest(unittest.TestCase):
    def test_import_by_another_python_names_the_versions(self):
        here = os.path.dirname(java.__file__)
        # "pelsor.cpython-311-x86_64-linux-gnu.so" was built for "cpython-311".
        built = {"-".join(os.path.basename(p).split(".")[1].split("-")[:2])
                 for p in glob.glob(os.path.join(here, "pelsor.*.so"))}
        candidates = sorted(glob.glob("/root/.pyenv/versions/3.*/bin/python3.[0-9]*")) + ["/usr/bin/python3.11"]
        for python in candidates:
            # python3.X only, not python3.X-config and the like.
            if not re.search(r"/python3\.\d+$", python) or not os.access(python, os.X_OK):
                continue
            tag = subprocess.run([python, "-c", "import sys; print(sys.implementation.cache_tag)"],
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
            if tag and tag not in built:
                break
        else:
            self.skipTest("no Python here lacks a build of the package")
        env = dict(os.environ, PYTHONPATH=os.path.dirname(here))
        done = subprocess.run([python, "-c", "import java"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)
        self.assertNotEqual(done.returncode, 0)
        last = done.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("ImportError: java.pelsor was built for another Python"), last)
        self.assertIn(sorted(built)[0], last)
        self.assertIn("this is Python %s" % tag.replace("cpython-", "")[0], last)


if __name__ == "__main__":
    unittest.main()
