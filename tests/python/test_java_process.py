"""A process that Python started: the package starts the Java VM, with
options or on first use, and Java then calls back into Python."""
import json
import os
import subprocess
import sys
import textwrap
import unittest

import java
from java import jclass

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


def run_python(args, **env):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(java.__file__)))
    child_env = {k: v for k, v in os.environ.items() if k != "PELSOR_PROCESS_TYPE"}
    child_env.update(PYTHONPATH=package_root,
                     JAVA_HOME=jclass("java.lang.System").getProperty("java.home"), **env)
    python = os.path.join(sys.base_prefix, "bin", "python%d.%d" % sys.version_info[:2])
    return subprocess.run([python] + args, env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)


def python_child(script, **env):
    done = run_python(["-c", textwrap.dedent(script)], **env)
    if done.returncode != 0:
        raise AssertionError("child failed (%d):\n%s" % (done.returncode, done.stderr))
    return json.loads(done.stdout.strip().splitlines()[-1])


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


class ThisProcessTest(unittest.TestCase):
    def test_java_calls_back_into_this_interpreter(self):
        Python = jclass("com.kavreen.python.Python")
        self.assertTrue(Python.isStarted())
        self.assertIs(Python.getInstance().getModule("json"), json)
        self.assertIn(os.environ.get("PELSOR_PROCESS_TYPE"), ("java", "python"))
        self.assertTrue(java.pelsor.jvm_started())


if __name__ == "__main__":
    unittest.main()
