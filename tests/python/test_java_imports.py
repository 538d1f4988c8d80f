"""Java packages imported as Python modules."""
import importlib
import pickle
import sys
import unittest

import java
from java import jclass
from support import python_child

FRESH = """
    import json, java
    before = java.is_started()
    import java.util
    print(json.dumps({"before": before, "after": java.is_started()}))
"""


class ImportTest(unittest.TestCase):
    def test_import_forms(self):
        import java.util
        import java.util.concurrent.atomic as atomic
        from java.lang import Math
        from java.util import ArrayList, HashMap, Map
        cases = [
            (java.util.ArrayList, "java.util.ArrayList"),
            (ArrayList, "java.util.ArrayList"),
            (HashMap, "java.util.HashMap"),
            (Math, "java.lang.Math"),
            (Map.Entry, "java.util.Map$Entry"),
            (atomic.AtomicInteger, "java.util.concurrent.atomic.AtomicInteger"),
            (java.util.concurrent.TimeUnit, "java.util.concurrent.TimeUnit"),
        ]
        for cls, name in cases:
            with self.subTest(name=name):
                self.assertIs(cls, jclass(name))
        self.assertEqual(Math.max(3, 4), 4)
        self.assertIsInstance(java.util, java._imports.JavaPackage)
        self.assertEqual(repr(java.util), "<Java package java.util>")
        self.assertIs(sys.modules["java.util"], java.util)

    def test_missing_names_are_import_errors_naming_them(self):
        cases = [
            ("from java.util import NoSuchClass", "NoSuchClass"),
            ("import java.nosuchpackage", "java.nosuchpackage"),
            ("import java.util.nosuchpackage", "java.util.nosuchpackage"),
            ("import java.util.ArrayList", "from java.util import ArrayList"),
        ]
        for statement, named in cases:
            with self.subTest(statement=statement):
                with self.assertRaises(ImportError) as caught:
                    exec(statement, {})
                self.assertIn(named, str(caught.exception))
        import java.util
        with self.assertRaisesRegex(AttributeError, "java.util has no class or package Nope"):
            java.util.Nope

    def test_own_modules_come_first(self):
        self.assertIs(importlib.import_module("java.pelsor"), java.pelsor)
        self.assertIs(importlib.import_module("java._jvm"), java._jvm)
        self.assertNotIsInstance(java.pelsor, java._imports.JavaPackage)
        self.assertEqual(sum(isinstance(f, java._imports.JavaPackageFinder) for f in sys.meta_path), 1)
        self.assertIsInstance(sys.meta_path[-1], java._imports.JavaPackageFinder)

    def test_classes_pickle_by_their_module(self):
        from java.util import ArrayList
        self.assertEqual(ArrayList.__module__, "java.util")
        self.assertIs(pickle.loads(pickle.dumps(ArrayList)), ArrayList)

    def test_is_started(self):
        jclass("java.lang.Object")
        self.assertIs(java.is_started(), True)
        # In a fresh process importing the package leaves the VM alone; the
        # first Java package imported starts it.
        self.assertEqual(python_child(FRESH), {"before": False, "after": True})


if __name__ == "__main__":
    unittest.main()
