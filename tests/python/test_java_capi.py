"""The C interface of java.pelsor as libpelsor_java uses it: the holder
types and their method tables, and the functions of __pyx_capi__,
called through their capsules with this thread's real JNIEnv."""
import ctypes
import os
import sys
import unittest

import java
from java import jarray, jclass, pelsor

JNI_VERSION_1_6 = 0x00010006
DELETE_LOCAL_REF = 23  # index in the JNIEnv function table

# The signature texts come from the contract header itself.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "stubs"))
from pelsor_stub import SIGNATURES  # noqa: E402

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_obj = ctypes.py_object
_ptr = ctypes.c_void_p


def this_env():
    """The JNIEnv of this thread, from the VM that runs in this process."""
    jclass("java.lang.Object")
    with open("/proc/self/maps") as maps:
        libjvm = next(line.split()[-1] for line in maps if line.rstrip().endswith("/libjvm.so"))
    vms = (_ptr * 1)()
    count = ctypes.c_int()
    assert ctypes.CDLL(libjvm).JNI_GetCreatedJavaVMs(vms, 1, ctypes.byref(count)) == 0
    vm = _ptr(vms[0])
    table = ctypes.cast(vm, ctypes.POINTER(ctypes.POINTER(_ptr)))[0]
    get_env = ctypes.CFUNCTYPE(ctypes.c_int, _ptr, ctypes.POINTER(_ptr), ctypes.c_int)(table[6])
    env = _ptr()
    assert get_env(vm, ctypes.byref(env), JNI_VERSION_1_6) == 0
    return env


def capi(name, restype, *argtypes):
    pointer = _capsule_pointer(pelsor.__pyx_capi__[name], SIGNATURES[name].encode())
    return ctypes.PYFUNCTYPE(restype, *argtypes)(pointer)


def held(holder):
    """The jobject a holder holds: the field after the method table."""
    return _ptr.from_address(id(holder) + sys.getsizeof(object()) + ctypes.sizeof(_ptr)).value


class CApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = this_env()
        cls.j2p = capi("j2p", _obj, _ptr, _obj)
        cls.j2p_string = capi("j2p_string", _obj, _ptr, _obj)
        cls.j2p_pyobject = capi("j2p_pyobject", _obj, _ptr, _ptr)
        cls.p2j = capi("p2j", _obj, _ptr, _obj, _obj, _ptr)
        cls.p2j_string = capi("p2j_string", _obj, _ptr, _obj)
        cls.p2j_pyobject = capi("p2j_pyobject", ctypes.c_int64, _ptr, _obj)
        cls.box_sig = capi("box_sig", _obj, _ptr, _obj)
        table = ctypes.cast(cls.env, ctypes.POINTER(ctypes.POINTER(_ptr)))[0]
        cls.delete_local = ctypes.CFUNCTYPE(None, _ptr, _ptr)(table[DELETE_LOCAL_REF])

    def test_capsules_carry_the_signature_texts(self):
        self.assertEqual(set(pelsor.__pyx_capi__), set(SIGNATURES))
        for name, signature in SIGNATURES.items():
            with self.subTest(name=name):
                self.assertTrue(_capsule_pointer(pelsor.__pyx_capi__[name], signature.encode()))

    def test_holder_types(self):
        for name, size in (("JNIRef", 32), ("GlobalRef", 32), ("LocalRef", 40), ("WeakRef", 32)):
            with self.subTest(name=name):
                t = getattr(pelsor, name)
                self.assertEqual(t.__basicsize__, size)
                self.assertTrue(issubclass(t, pelsor.JNIRef))
                self.assertTrue(_capsule_pointer(t.__dict__["__pyx_vtable__"], None))

    def test_localref_factory_and_result_ref(self):
        vtable = _capsule_pointer(pelsor.LocalRef.__dict__["__pyx_vtable__"], None)
        result_ref, create = (_ptr * 2).from_address(vtable)
        create = ctypes.PYFUNCTYPE(_obj, _ptr, _ptr)(create)
        result_ref = ctypes.PYFUNCTYPE(_ptr, _obj, _ptr)(result_ref)
        text = self.p2j(self.env, "Ljava/lang/String;", "held", None)
        borrowed = create(self.env, held(text))
        self.assertIs(type(borrowed), pelsor.LocalRef)
        self.assertEqual(self.j2p(self.env, borrowed), "held")
        del borrowed
        self.assertEqual(self.j2p(self.env, text), "held")  # the factory's holder borrowed it
        ref = result_ref(text, self.env)
        self.assertEqual(self.j2p(self.env, create(self.env, ref)), "held")
        self.delete_local(self.env, ref)
        self.assertIsNone(self.j2p(self.env, create(self.env, None)))

    def test_p2j_letters(self):
        big = 2 ** 70
        ok = [("Z", True), ("Z", False), ("B", 5), ("S", -3), ("I", 7), ("J", big), ("C", "x"),
              ("F", 1.5), ("F", 2), ("D", 2.5), ("D", -4)]
        for letter, value in ok:
            with self.subTest(letter=letter, value=value):
                self.assertIs(self.p2j(self.env, letter, value, None), value)
        refused = [("Z", 1), ("Z", "true"), ("I", "5"), ("I", 1.0), ("I", True), ("J", None),
                   ("B", b"x"), ("C", 65), ("F", "1.5"), ("D", True), ("S", [1])]
        for letter, value in refused:
            with self.subTest(letter=letter, value=value):
                with self.assertRaises(TypeError):
                    self.p2j(self.env, letter, value, None)

    def test_p2j_class_targets_round_trip(self):
        cases = [("Ljava/lang/Integer;", 5, 5), ("Ljava/lang/Long;", 5, 5), ("Ljava/lang/Short;", -2, -2),
                 ("Ljava/lang/Byte;", 7, 7), ("Ljava/lang/Double;", 2.5, 2.5), ("Ljava/lang/Double;", 2, 2.0),
                 ("Ljava/lang/Float;", 0.5, 0.5), ("Ljava/lang/Boolean;", True, True),
                 ("Ljava/lang/Character;", "\u00e9", "\u00e9"), ("Ljava/lang/String;", "s\U0001F600", "s\U0001F600"),
                 ("Ljava/lang/Object;", 5, 5), ("Ljava/lang/Object;", 2 ** 40, 2 ** 40),
                 ("Ljava/lang/Object;", "text", "text"), ("Ljava/lang/Object;", None, None),
                 ("Ljava/lang/Number;", 1.25, 1.25), ("Ljava/lang/CharSequence;", "cs", "cs")]
        for target, value, back in cases:
            with self.subTest(target=target, value=value):
                holder = self.p2j(self.env, target, value, None)
                self.assertIsInstance(holder, pelsor.LocalRef)
                result = self.j2p(self.env, holder)
                self.assertEqual(result, back)
                self.assertIs(type(result), type(back))

    def test_p2j_class_target_errors(self):
        cases = [("Ljava/lang/Integer;", "5", TypeError), ("Ljava/lang/String;", 5, TypeError),
                 ("Ljava/lang/Integer;", 2 ** 31, OverflowError), ("Ljava/lang/Byte;", 128, OverflowError),
                 ("Ljava/lang/Float;", 1e300, OverflowError), ("Ljava/lang/Integer;", True, TypeError),
                 ("Ljava/lang/Character;", "ab", TypeError), ("Ljava/util/List;", {}, TypeError)]
        for target, value, error in cases:
            with self.subTest(target=target, value=value):
                with self.assertRaises(error):
                    self.p2j(self.env, target, value, None)

    def test_other_objects_become_java_pyobjects(self):
        value = {"a": [1, 2]}
        holder = self.p2j(self.env, "Ljava/lang/Object;", value, None)
        self.assertIs(self.j2p(self.env, holder), value)
        self.assertIs(self.j2p_pyobject(self.env, held(holder)), value)
        self.assertIsInstance(java.cast(jclass("java.lang.Object"), value), jclass("com.kavreen.python.PyObject"))

    def test_p2j_pyobject_owns_one_reference(self):
        value = object()
        before = sys.getrefcount(value)
        handle = self.p2j_pyobject(self.env, value)
        self.assertEqual(handle, id(value))
        self.assertEqual(sys.getrefcount(value), before + 1)
        ctypes.pythonapi.Py_DecRef(_obj(value))
        self.assertEqual(self.p2j_pyobject(self.env, None), 0)

    def test_closed_pyobject(self):
        wrapper = java.cast(jclass("com.kavreen.python.PyObject"), [1, 2, 3])
        jobj = held(wrapper._pelsor_this)
        self.assertEqual(self.j2p_pyobject(self.env, jobj), [1, 2, 3])
        wrapper.close()
        with self.assertRaisesRegex(ValueError, "PyObject is closed"):
            self.j2p_pyobject(self.env, jobj)

    def test_strings(self):
        for text in ["", "ascii", "caf\u00e9", "\u4e2d\u6587", "\U0001F600 x \U00010348", "lone \ud800 high",
                     "lone \udc00 low", "\udc00\ud800 reversed"]:
            with self.subTest(text=ascii(text)):
                holder = self.p2j_string(self.env, text)
                self.assertEqual(self.j2p_string(self.env, holder), text)
                self.assertEqual(self.j2p(self.env, holder), text)
        self.assertIsNone(self.j2p_string(self.env, self.p2j_string(self.env, None)))
        with self.assertRaises(TypeError):
            self.p2j_string(self.env, b"bytes")

    def test_box_sig(self):
        Integer = jclass("java.lang.Integer")
        cases = [(jclass("java.lang.String")._pelsor_this, "Ljava/lang/String;"),
                 (Integer._pelsor_this, "Ljava/lang/Integer;"),
                 (Integer.TYPE._pelsor_this, "Ljava/lang/Integer;"),
                 (jclass("java.lang.Boolean").TYPE._pelsor_this, "Ljava/lang/Boolean;"),
                 (jclass("java.lang.Character").TYPE._pelsor_this, "Ljava/lang/Character;"),
                 (jarray("I")._pelsor_this, "[I"),
                 (jarray("Ljava/lang/String;")._pelsor_this, "[Ljava/lang/String;"),
                 (jclass("java.util.Map$Entry")._pelsor_this, "Ljava/util/Map$Entry;")]
        for holder, sig in cases:
            with self.subTest(sig=sig):
                self.assertEqual(self.box_sig(self.env, holder), sig)
        with self.assertRaises(TypeError):
            self.box_sig(self.env, self.p2j_string(self.env, "not a class"))

    def test_check_range(self):
        for value in [0.0, 3.4e38, -3.4e38, float("inf"), float("nan"), 10]:
            with self.subTest(value=value):
                self.assertIsNone(pelsor.check_range_float32(value))
        for value in [3.5e38, -1e39]:
            with self.subTest(value=value):
                with self.assertRaises(OverflowError):
                    pelsor.check_range_float32(value)
        for value in ["a", "\uffff", "\ud800"]:
            with self.subTest(value=ascii(value)):
                self.assertIsNone(pelsor.check_range_char(value))
        with self.assertRaises(OverflowError):
            pelsor.check_range_char("\U0001F600")


if __name__ == "__main__":
    unittest.main()
