"""Java String and Python str: exact both ways, outside the BMP included."""
import unittest

from java import jarray, jclass

TEXTS = ["", "plain", "caf\u00e9", "\u4e2d\u6587\u5b57", "\U0001F600", "a\U0001F600b\U00010348c",
         "\U0010FFFF", "lone \ud800", "lone \udfff", "\udc00\ud800", "nul\x00inside", "\uffff\ufeff"]


def utf16_units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


class StringTest(unittest.TestCase):
    def test_round_trips(self):
        String = jclass("java.lang.String")
        StringBuilder = jclass("java.lang.StringBuilder")
        for text in TEXTS:
            with self.subTest(text=ascii(text)):
                self.assertEqual(String.valueOf(text), text)
                self.assertEqual(String.length(text), utf16_units(text))
                # Java joins a high and a low surrogate that meet into a pair.
                built = StringBuilder(text).append(text).toString()
                self.assertEqual(built.encode("utf-16-le", "surrogatepass"),
                                 (text + text).encode("utf-16-le", "surrogatepass"))
                reversed_text = StringBuilder(text).reverse().toString()
                if "\ud800" not in text and "\udc00" not in text and "\udfff" not in text:
                    self.assertEqual(reversed_text, text[::-1])

    def test_code_points_and_units(self):
        String = jclass("java.lang.String")
        s = "a\U0001F600"
        self.assertEqual(String.codePointAt(s, 1), 0x1F600)
        self.assertEqual(String.charAt(s, 1), "\ud83d")
        self.assertEqual(String.charAt(s, 2), "\ude00")
        self.assertEqual(String.codePointCount(s, 0, 3), 2)
        self.assertEqual(jclass("java.lang.Character").toChars(0x1F600), ["\ud83d", "\ude00"])
        self.assertEqual(String(jarray("C")(["\ud83d", "\ude00"])), "\U0001F600")

    def test_strings_in_collections_and_arrays(self):
        items = jclass("java.util.ArrayList")()
        for text in TEXTS:
            items.add(text)
        self.assertEqual(list(items), TEXTS)
        self.assertEqual(list(jarray("Ljava/lang/String;")(TEXTS)), TEXTS)
        self.assertEqual(jclass("java.lang.String").join("|", items), "|".join(TEXTS))

    def test_utf8_bytes_from_java(self):
        data = jclass("java.lang.String").getBytes("\U0001F600\u00e9", "UTF-8")
        self.assertEqual(bytes(b & 0xFF for b in data), "\U0001F600\u00e9".encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
