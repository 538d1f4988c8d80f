"""The buffer protocol of Java primitive arrays, and buffers made into Java
primitive arrays."""
import array
import hashlib
import io
import struct
import unittest

from java import jarray, jclass

ELEMENTS = [  # signature, format, item size, values
    ("Z", "?", 1, [True, False, True]),
    ("B", "b", 1, [1, -2, 127]),
    ("C", "H", 2, [ord("a"), 0xFFFF, 0]),
    ("S", "h", 2, [1, -2, 32767]),
    ("I", "i", 4, [1, -2, 2 ** 31 - 1]),
    ("J", "q", 8, [1, -2, 2 ** 63 - 1]),
    ("F", "f", 4, [1.5, -2.0, 0.25]),
    ("D", "d", 8, [1.5, -2.0, 1e300]),
]


def java_array(sig, values):
    return jarray(sig)([chr(v) for v in values] if sig == "C" else values)


class ArrayBufferTest(unittest.TestCase):
    def test_format_item_size_and_items(self):
        for sig, fmt, size, values in ELEMENTS:
            with self.subTest(sig=sig):
                a = java_array(sig, values)
                with memoryview(a) as m:
                    # memoryview asks for a read-only buffer
                    self.assertEqual((m.format, m.itemsize, m.nbytes, m.ndim, m.shape, m.readonly),
                                     (fmt, size, size * 3, 1, (3,), True))
                    self.assertEqual(m.tolist(), values)
                    self.assertEqual(bytes(m), struct.pack("=3" + fmt, *values))

    def test_writes_reach_the_java_array(self):
        for sig, fmt, size, values in ELEMENTS:
            with self.subTest(sig=sig):
                a = java_array(sig, values)
                struct.pack_into("=" + fmt, a, size, values[0])
                expected = [values[0], values[0], values[2]]
                self.assertEqual(list(a), [chr(v) for v in expected] if sig == "C" else expected)
        b = jarray("B")(4)
        struct.pack_into("<hh", b, 0, 258, -1)
        self.assertEqual(list(b), [2, 1, -1, -1])
        self.assertEqual(io.BytesIO(b"\x05\x06").readinto(b), 2)
        self.assertEqual(list(b), [5, 6, -1, -1])
        with memoryview(b) as m, self.assertRaises(TypeError):
            m[0] = 1  # read-only: memoryview does not ask for more

    def test_a_reader_keeps_what_java_wrote_meanwhile(self):
        a = jarray("I")([1, 2, 3])

        class Raw(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, view):  # a view of a's writable buffer, held meanwhile
                view[0:4] = struct.pack("=i", 10)  # Python changes item 0 through the buffer
                a[2] = 30                          # Java's own element 2 changes meanwhile
                return len(view)                   # the other items read as they were

        io.BufferedReader(Raw(), buffer_size=1).readinto(a)
        self.assertEqual(list(a), [10, 2, 30])  # the release wrote item 0 back, alone
        with memoryview(a):            # a reader writes nothing back
            a[1] = 20
        self.assertEqual(list(a), [10, 20, 30])

    def test_standard_library_consumers(self):
        data = b"pelsor\x00\xff"
        b = jarray("B")(data)
        self.assertEqual(bytes(b), data)
        self.assertEqual(bytearray(b), bytearray(data))
        self.assertEqual(hashlib.sha256(b).hexdigest(), hashlib.sha256(data).hexdigest())
        self.assertEqual(struct.unpack_from(">H", b, 6), (0x00FF,))
        ints = jarray("I")([7, -8])
        self.assertEqual(array.array("i", bytes(ints)).tolist(), [7, -8])
        self.assertEqual(memoryview(ints).cast("B").tobytes(), struct.pack("=2i", 7, -8))
        try:
            import numpy
        except ImportError:
            return
        self.assertEqual(numpy.frombuffer(jarray("D")([1.5, 2.5]), dtype=numpy.float64).tolist(), [1.5, 2.5])

    def test_object_arrays_have_no_buffer(self):
        for a in (jarray("Ljava/lang/String;")(["a"]), jarray("[I")([[1]])):
            with self.subTest(a=a):
                with self.assertRaisesRegex(TypeError, "has no buffer"):
                    memoryview(a)


class BufferToArrayTest(unittest.TestCase):
    def test_buffers_of_matching_items(self):
        cases = [
            ("I", array.array("i", [1, -2]), [1, -2]),
            ("I", array.array("I", [1, 2 ** 32 - 1]), [1, -1]),  # same size: the bits as they are
            ("J", array.array("q", [2 ** 40]), [2 ** 40]),
            ("S", array.array("h", [-3]), [-3]),
            ("D", array.array("d", [0.5]), [0.5]),
            ("F", array.array("f", [0.5]), [0.5]),
            ("B", memoryview(b"ab"), [97, 98]),
            ("B", bytearray(b"\xff"), [-1]),
            ("Z", memoryview(b"\x01\x00").cast("?"), [True, False]),
            ("I", memoryview(array.array("i", [1, 2, 3, 4]))[::2], [1, 3]),  # not contiguous
        ]
        for sig, buf, expected in cases:
            with self.subTest(sig=sig, buf=buf):
                self.assertEqual(list(jarray(sig)(buf)), expected)
        Arrays = jclass("java.util.Arrays")
        self.assertEqual(Arrays.toString(array.array("i", [7, 8])), "[7, 8]")        # toString(int[])
        self.assertEqual(Arrays.toString(array.array("d", [0.5])), "[0.5]")          # toString(double[])
        self.assertEqual(Arrays.hashCode(array.array("q", [1])), Arrays.hashCode(jarray("J")([1])))

    def test_items_of_another_size_or_kind_are_refused(self):
        cases = [("I", array.array("q", [1]), "8-byte items"), ("J", array.array("i", [1]), "4-byte items"),
                 ("F", array.array("i", [1]), "'i'"), ("I", array.array("f", [1]), "'f'"),
                 ("Z", memoryview(b"\x01"), "'B'")]
        for sig, buf, named in cases:
            with self.subTest(sig=sig, buf=buf):
                with self.assertRaises(TypeError) as caught:
                    jarray(sig)(buf)
                self.assertIn(named, str(caught.exception))
        # In a call, an overload whose array it cannot fill is not chosen.
        with self.assertRaisesRegex(TypeError, "no method java.util.Arrays.toString takes"):
            jclass("java.util.Arrays").toString(array.array("u", "ab"))  # 4-byte wide characters


if __name__ == "__main__":
    unittest.main()
