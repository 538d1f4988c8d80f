import ctypes
import importlib
import multiprocessing
import os
import subprocess
import sys
import unittest

import java
import pelsor_java


def _library():
    return ctypes.PyDLL(os.path.join(os.environ.get("PELSOR_BUILD", ""), "lib",
                                     "libpelsor_java-%d.%d.so" % sys.version_info[:2]))


class ModuleTest(unittest.TestCase):
    def test_module_is_registered_and_bound(self):
        self.assertIs(sys.modules["pelsor_java"], pelsor_java)
        self.assertEqual(pelsor_java.__name__, "pelsor_java")
        self.assertIs(pelsor_java.import_module, importlib.import_module)
        self.assertIs(pelsor_java.java, java)
        for name in ("ctypes", "os", "sys", "traceback"):
            with self.subTest(name=name):
                self.assertIs(getattr(pelsor_java, name), sys.modules[name])
        self.assertEqual(pelsor_java.fqn_PyException, "com/kavreen/python/PyException")
        self.assertEqual(pelsor_java.__test__, {})
        self.assertEqual(pelsor_java.SavedException.__name__, "SavedException")

    def test_functions_are_unbound_builtins_of_the_module(self):
        for fn in (pelsor_java.redirect_streams, pelsor_java.tb_to_java,
                   getattr(pelsor_java, "__pyx_unpickle_SavedException")):  # a class body would mangle the name
            with self.subTest(fn=fn.__name__):
                self.assertEqual(type(fn).__name__, "builtin_function_or_method")
                self.assertEqual(fn.__module__, "pelsor_java")
                self.assertIsNone(fn.__self__)
                self.assertIsNone(fn.__doc__)

    def test_initialisation_gives_the_one_definition_not_a_module(self):
        # Made in two phases: the import system makes the module per
        # interpreter from the definition, which stays the same.
        init = _library().PyInit_pelsor_java
        init.restype = ctypes.c_void_p
        self.assertEqual(init(), init())
        self.assertNotEqual(init(), id(pelsor_java))
        self.assertIs(sys.modules["pelsor_java"], pelsor_java)


class RedirectStreamsTest(unittest.TestCase):
    def test_without_home_raises_key_error(self):
        home = os.environ.pop("HOME", None)
        try:
            with self.assertRaises(KeyError) as cm:
                pelsor_java.redirect_streams()
            self.assertEqual(cm.exception.args, ("HOME",))
        finally:
            if home is not None:
                os.environ["HOME"] = home

    def test_takes_no_arguments(self):
        with self.assertRaises(TypeError):
            pelsor_java.redirect_streams(1)


class ExecutableTest(unittest.TestCase):
    """sys.executable is this Python, so that child processes run it too."""

    def test_a_subprocess_of_sys_executable_runs_this_python(self):
        code = "import sys; sys.stdout.write(repr((sys.version, sys.prefix)))"
        out = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(out.decode(), repr((sys.version, sys.prefix)))
        self.assertTrue(os.path.isabs(sys.executable), sys.executable)

    def test_argv_has_one_element(self):
        self.assertEqual(len(sys.argv), 1, sys.argv)

    def test_spawn_and_forkserver_pools_run_this_python(self):
        import spawn_worker

        for method in ("spawn", "forkserver"):
            with self.subTest(method=method):
                # close() and join(), not the with-block's terminate(): a worker
                # killed while it holds the task queue's lock leaves the other
                # one waiting for it forever.
                pool = multiprocessing.get_context(method).Pool(2)
                try:
                    seen = pool.map(spawn_worker.python_of, range(4))
                finally:
                    pool.close()
                    pool.join()
                self.assertEqual(seen, [(sys.version, sys.prefix)] * 4)
