"""Proxy classes of Java classes: lookup, members, hierarchy, identity."""
import unittest

import java
from java import jarray, jclass, pelsor


class LookupTest(unittest.TestCase):
    def test_name_forms_give_one_cached_class(self):
        cases = [("java.util.ArrayList", ["java/util/ArrayList"]),
                 ("java.util.Map$Entry", ["java.util.Map.Entry", "java/util/Map$Entry"]),
                 ("java.util.AbstractMap$SimpleEntry", ["java.util.AbstractMap.SimpleEntry"]),
                 ("[I", ["[I"]),
                 ("[Ljava.lang.String;", ["[Ljava/lang/String;"])]
        for name, others in cases:
            with self.subTest(name=name):
                cls = jclass(name)
                self.assertIsInstance(cls, java.JavaClass)
                self.assertEqual(cls.__javaname__, name)
                for other in others:
                    self.assertIs(jclass(other), cls)
        self.assertIs(jclass("[I"), jarray("I"))
        self.assertIs(jclass("java.util.Map").Entry, jclass("java.util.Map$Entry"))

    def test_missing_class_names_it(self):
        for name in ["no.such.Thing", "java.util.NoSuchClass", "java.lang.String$Nope"]:
            with self.subTest(name=name):
                with self.assertRaises(jclass("java.lang.ClassNotFoundException")) as caught:
                    jclass(name)
                self.assertIn(name.split(".")[-1].split("$")[0], str(caught.exception))

    def test_bad_names(self):
        for name, error in [(5, TypeError), ("", ValueError), ("int", TypeError)]:
            with self.subTest(name=name):
                with self.assertRaises(error):
                    jclass(name)

    def test_class_attributes(self):
        ArrayList = jclass("java.util.ArrayList")
        self.assertEqual(ArrayList.__name__, "ArrayList")
        self.assertEqual(ArrayList.__module__, "java.util")
        self.assertEqual(repr(ArrayList), "<java class 'java.util.ArrayList'>")
        self.assertIsInstance(ArrayList._pelsor_this, pelsor.GlobalRef)
        self.assertFalse(ArrayList.__javainterface__)
        self.assertTrue(jclass("java.util.List").__javainterface__)
        with self.assertRaises(TypeError):
            type("Sub", (ArrayList,), {})


class MembersTest(unittest.TestCase):
    def test_constructors(self):
        StringBuilder = jclass("java.lang.StringBuilder")
        self.assertEqual(str(StringBuilder()), "")
        self.assertEqual(str(StringBuilder("abc")), "abc")
        self.assertEqual(StringBuilder(100).capacity(), 100)
        with self.assertRaisesRegex(TypeError, "cannot instantiate the interface java.util.List"):
            jclass("java.util.List")()
        with self.assertRaisesRegex(TypeError, "abstract class java.util.AbstractList"):
            jclass("java.util.AbstractList")()
        with self.assertRaises(TypeError):
            StringBuilder(x=1)

    def test_static_and_instance_methods(self):
        Integer = jclass("java.lang.Integer")
        self.assertEqual(Integer.parseInt("42"), 42)
        self.assertEqual(Integer.toString(255, 16), "ff")
        self.assertEqual(Integer.toHexString(255), "ff")
        s = jclass("java.lang.String")
        self.assertEqual(s.valueOf(12), "12")
        sb = jclass("java.lang.StringBuilder")("x")
        self.assertIs(type(sb.append("y")), jclass("java.lang.StringBuilder"))
        self.assertEqual(sb.length(), 2)
        # An instance method through its class takes the instance first.
        self.assertEqual(jclass("java.lang.StringBuilder").length(sb), 2)
        bound = sb.reverse
        self.assertEqual(str(bound()), "yx")
        with self.assertRaises(TypeError):
            jclass("java.lang.StringBuilder").length()
        with self.assertRaises(TypeError):
            sb.length(x=1)
        self.assertIn("length()", jclass("java.lang.StringBuilder").length.__doc__)

    def test_fields(self):
        Integer = jclass("java.lang.Integer")
        self.assertEqual(Integer.MAX_VALUE, 2 ** 31 - 1)
        self.assertEqual(jclass("java.lang.Math").PI, 3.141592653589793)
        Kwarg = jclass("com.kavreen.python.Kwarg")
        kw = Kwarg("name", 5)
        self.assertEqual((kw.key, kw.value), ("name", 5))
        point = jclass("java.awt.Point")(1, 2)
        self.assertEqual((point.x, point.y), (1, 2))
        point.x = 10
        self.assertEqual(point.getX(), 10.0)
        with self.assertRaises(TypeError):
            point.y = "far"
        with self.assertRaises(OverflowError):
            point.y = 2 ** 40

    def test_final_fields_refuse_writes(self):
        Kwarg = jclass("com.kavreen.python.Kwarg")
        kw = Kwarg("k", 1)
        for target, name in [(kw, "key"), (jclass("java.lang.Integer"), "MAX_VALUE")]:
            with self.subTest(name=name):
                with self.assertRaisesRegex(AttributeError, "final Java field .*" + name):
                    setattr(target, name, 3)

    def test_instance_field_through_the_class(self):
        Point = jclass("java.awt.Point")
        self.assertIsInstance(Point.x, pelsor.JavaField)
        with self.assertRaisesRegex(AttributeError, "instance field"):
            Point.x = 1
        Point.extra = "a Python attribute"
        self.assertEqual(Point.extra, "a Python attribute")


class HierarchyTest(unittest.TestCase):
    def test_isinstance_follows_java(self):
        ArrayList = jclass("java.util.ArrayList")
        items = ArrayList()
        for name in ["java.util.ArrayList", "java.util.AbstractList", "java.util.List", "java.util.Collection",
                     "java.lang.Iterable", "java.util.RandomAccess", "java.lang.Object", "java.io.Serializable"]:
            with self.subTest(name=name):
                self.assertIsInstance(items, jclass(name))
                self.assertTrue(issubclass(ArrayList, jclass(name)))
        for name in ["java.util.Map", "java.util.LinkedList", "java.lang.String"]:
            with self.subTest(name=name):
                self.assertNotIsInstance(items, jclass(name))
                self.assertFalse(issubclass(ArrayList, jclass(name)))
        self.assertNotIsInstance("text", jclass("java.lang.Object"))
        self.assertNotIsInstance(5, jclass("java.lang.Integer"))

    def test_returned_objects_have_their_runtime_class(self):
        Collections = jclass("java.util.Collections")
        self.assertEqual(type(Collections.emptyList()).__javaname__, "java.util.Collections$EmptyList")
        self.assertIsInstance(jclass("java.util.ArrayList")().iterator(), jclass("java.util.Iterator"))

    def test_object_protocols(self):
        ArrayList = jclass("java.util.ArrayList")
        a, b = ArrayList(), ArrayList()
        a.add("x")
        b.add("x")
        self.assertEqual(a, b)
        self.assertIsNot(a, b)
        self.assertEqual(hash(a), a.hashCode())
        self.assertEqual(str(a), "[x]")
        self.assertIn("java.util.ArrayList", repr(a))
        b.add("y")
        self.assertNotEqual(a, b)
        self.assertIsInstance(a._pelsor_this, pelsor.GlobalRef)
        self.assertNotEqual(a, "[x]")


class CollectionProtocolTest(unittest.TestCase):
    def test_list(self):
        items = jclass("java.util.ArrayList")()
        for x in ["a", "b", "c"]:
            items.add(x)
        self.assertEqual(len(items), 3)
        self.assertEqual(list(items), ["a", "b", "c"])
        self.assertEqual((items[0], items[-1], items[1:]), ("a", "c", ["b", "c"]))
        self.assertIn("b", items)
        items[1] = "B"
        del items[0]
        self.assertEqual(list(items), ["B", "c"])
        with self.assertRaises(IndexError):
            items[5]
        self.assertFalse(jclass("java.util.ArrayList")())

    def test_map(self):
        m = jclass("java.util.HashMap")()
        m["k"] = 1
        m.put("n", None)
        self.assertEqual((m["k"], m["n"], len(m)), (1, None, 2))
        self.assertEqual(sorted(m), ["k", "n"])
        self.assertIn("k", m)
        with self.assertRaises(KeyError):
            m["missing"]
        del m["k"]
        with self.assertRaises(KeyError):
            del m["k"]
        self.assertEqual(len(m), 1)

    def test_char_sequence_and_closeable(self):
        self.assertEqual(len(jclass("java.lang.StringBuilder")("four")), 4)
        stream = jclass("java.io.ByteArrayOutputStream")()
        with stream as s:
            s.write(65)
        self.assertEqual(stream.toString(), "A")


if __name__ == "__main__":
    unittest.main()
