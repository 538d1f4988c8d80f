"""A process that Python started: the package starts the Java VM, with
options or on first use, and Java then calls back into Python."""
import json
import multiprocessing
import os
import signal
import sys
import threading
import time
import unittest

import java
from java import jclass
from support import python_child, run_python, run_python_child

EXPLICIT = """
    import json, os, java
    from java import jclass
    java.start_jvm(class_path=[os.environ["EXTRA_CP"]], options=["-Dpelsor.test=explicit"])
    try:
        java.start_jvm()
        again = "started twice"
    except RuntimeError as e:
        again = str(e)
    System = jclass("java.lang.System")
    Python = jclass("com.kavreen.python.Python")
    print(json.dumps({
        "process_type": os.environ.get("PELSOR_PROCESS_TYPE"),
        "property": System.getProperty("pelsor.test"),
        "class_path": System.getProperty("java.class.path"),
        "started": Python.isStarted(),
        "module_is_same": Python.getInstance().getModule("json") is json,
        "again": again,
    }))
"""

FIRST_USE = """
    import json, threading
    from java import jclass, pelsor
    before = pelsor.jvm_started()
    results = []
    threads = [threading.Thread(target=lambda: results.append(jclass("java.lang.Math").max(1, 2)))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"before": before, "results": results,
                      "started": jclass("com.kavreen.python.Python").isStarted()}))
"""


PROGRAM_END = """
    import atexit, json, os, java
    from java import jclass
    java.start_jvm(class_path=[os.environ["EXTRA_CP"]])
    marked = jclass("java.io.File").createTempFile("pelsor", ".tmp")
    marked.deleteOnExit()
    hook = jclass("com.kavreen.python.tests.ExitHook")(marked.getPath())
    jclass("java.lang.Runtime").getRuntime().addShutdownHook(hook)
    # Flushed, so that the lines come in the order they were printed.
    atexit.register(print, "python exit handler ran", flush=True)
    print(json.dumps(marked.getPath()), flush=True)
"""


class PythonStartedProcessTest(unittest.TestCase):
    def test_explicit_start(self):
        extra = os.path.dirname(os.path.abspath(__file__))
        result = python_child(EXPLICIT, EXTRA_CP=extra)
        self.assertEqual(result["process_type"], "python")
        self.assertEqual(result["property"], "explicit")
        self.assertIn(extra, result["class_path"].split(os.pathsep))
        self.assertTrue(result["class_path"].endswith("pelsor.jar"))
        self.assertTrue(result["started"])
        self.assertTrue(result["module_is_same"])
        self.assertEqual(result["again"], "the Java VM is already running")

    def test_start_on_first_use_from_several_threads(self):
        result = python_child(FIRST_USE)
        self.assertFalse(result["before"])
        self.assertEqual(result["results"], [2, 2, 2, 2])
        self.assertTrue(result["started"])

    def test_ends_with_threads_crossing_into_java_and_back(self):
        # The interpreter ends threads that take its lock as it finalizes;
        # the process must end as a plain Python process does.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fixtures", "exit_threads.py")
        for crossing, status in [("python", 0), ("java", 3)]:
            with self.subTest(crossing):
                done = run_python([script, crossing, str(status)])
                self.assertEqual((done.returncode, done.stdout), (status, "main ends\n"), done.stderr)

    def test_the_end_of_python_runs_the_java_shutdown(self):
        # The build's test classes lie beside its java package.
        tests_jar = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(java.__file__)))),
                                 "pelsor-tests.jar")
        lines = run_python_child(PROGRAM_END, EXTRA_CP=tests_jar).strip().splitlines()
        marked = json.loads(lines[0])
        # The hooks run once, after Python's exit handlers and while Python
        # still runs, and only then are the marked files deleted.
        self.assertEqual(lines[1:], ["python exit handler ran", "java hook ran, marked file exists: true"])
        self.assertFalse(os.path.exists(marked))


class OtherInterpretersTest(unittest.TestCase):
    def test_other_interpreters_import_the_package_and_leave_the_main_one_whole(self):
        # Interpreters that import the package before and after the main one,
        # destroyed in between; the VM starts in the main one.
        out = run_python_child("""
            import sys
            try:
                import _interpreters as interpreters
            except ImportError:
                import _xxsubinterpreters as interpreters
            if sys.version_info >= (3, 13):
                configs = [lambda: interpreters.create("isolated"), lambda: interpreters.create("legacy")]
            elif sys.version_info >= (3, 12):
                configs = [lambda: interpreters.create(isolated=True), lambda: interpreters.create(isolated=False)]
            else:
                configs = [interpreters.create]
            before = "import java\\nprint(java.pelsor.JNIRef.__name__, java.is_started())"
            after = "import java\\nprint(java.jclass('java.lang.Integer').MIN_VALUE)"
            for make in configs:
                i = make()
                interpreters.run_string(i, before)
                interpreters.destroy(i)
            import java
            print(java.jclass("java.lang.Integer").MAX_VALUE)
            for make in configs:
                i = make()
                interpreters.run_string(i, after)
                interpreters.destroy(i)
        """).splitlines()
        kinds = 1 if sys.version_info < (3, 12) else 2
        self.assertEqual(out, ["JNIRef False"] * kinds + ["2147483647"] + ["-2147483648"] * kinds)


class ThisProcessTest(unittest.TestCase):
    def test_java_calls_back_into_this_interpreter(self):
        Python = jclass("com.kavreen.python.Python")
        self.assertTrue(Python.isStarted())
        self.assertIs(Python.getInstance().getModule("json"), json)
        self.assertIn(os.environ.get("PELSOR_PROCESS_TYPE"), ("java", "python"))
        self.assertTrue(java.pelsor.jvm_started())


def _wait_for_signal(ready):
    # The interrupt may come while set() still runs; the exit skips the
    # clean-up that it may have cut short. Short sleeps, not pause(): a
    # signal handled just before pause() starts would leave it waiting for
    # another one.
    try:
        ready.set()
        while True:
            time.sleep(0.05)
    except KeyboardInterrupt:
        os._exit(130)


class ForkedChildTest(unittest.TestCase):
    """A child forked from this process, whichever language started it,
    takes signals as one forked from ``python`` does."""

    def setUp(self):
        self.fork = multiprocessing.get_context("fork")

    def test_a_signal_ends_a_forked_child(self):
        cases = [(signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP)]
        if os.environ.get("PELSOR_PROCESS_TYPE") == "java":
            # Python's handler, which start-up took from the JVM's signal
            # and the child gets back: KeyboardInterrupt.
            cases.append((signal.SIGINT, 130))
        # The timeouts guard against a child that never ends; they measure nothing.
        for sig, exitcode in cases:
            with self.subTest(signal=sig.name):
                ready = self.fork.Event()
                child = self.fork.Process(target=_wait_for_signal, args=(ready,))
                child.start()
                self.addCleanup(child.join)
                self.addCleanup(child.kill)
                self.assertTrue(ready.wait(60))
                os.kill(child.pid, sig)
                child.join(60)
                self.assertEqual(child.exitcode, exitcode)

    def test_terminate_ends_a_pool_of_forked_workers(self):
        pool = self.fork.Pool(2)
        self.assertEqual(pool.map(abs, [-1, -2, -3]), [1, 2, 3])
        ended = threading.Thread(target=lambda: (pool.terminate(), pool.join()), daemon=True)
        ended.start()
        ended.join(60)
        self.assertFalse(ended.is_alive())


if __name__ == "__main__":
    unittest.main()
