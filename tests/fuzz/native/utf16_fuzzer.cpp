// libFuzzer target of the UTF-16 conversion of str data: the units written
// are exactly as many as length() counts (the sanitizer sees a write past
// them), and reading them back as UTF-16 gives the characters again, where
// a surrogate pair read back is the character it stands for.
#include <pelsor/utf16.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool is_high(uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low(uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// Code points as UTF-16 readers see them: a high surrogate followed by a
// low one is a single character.
template <typename Unit>
std::vector<uint32_t> read_back(const Unit* units, size_t n) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (is_high(c) && i + 1 < n && is_low(units[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

template <typename Char>
void check(int kind, std::vector<Char> chars) {
  auto n = static_cast<Py_ssize_t>(chars.size());
  Py_ssize_t units = pelsor::utf16::length(kind, chars.data(), n);
  std::vector<jchar> out(static_cast<size_t>(units));
  pelsor::utf16::encode(kind, chars.data(), n, out.data());
  std::vector<uint32_t> expected = read_back(chars.data(), chars.size());
  if (read_back(out.data(), out.size()) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  switch (data[0] % 3) {
    case 0:
      check(PyUnicode_1BYTE_KIND, std::vector<Py_UCS1>(body, body + n));
      break;
    case 1: {
      std::vector<Py_UCS2> chars(n / 2);
      for (size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<Py_UCS2>(body[2 * i] | body[2 * i + 1] << 8);
      check(PyUnicode_2BYTE_KIND, chars);
      break;
    }
    default: {
      std::vector<Py_UCS4> chars(n / 3);
      for (size_t i = 0; i < chars.size(); ++i) {
        uint32_t c = body[3 * i] | body[3 * i + 1] << 8 | static_cast<uint32_t>(body[3 * i + 2]) << 16;
        chars[i] = c % 0x110000;
      }
      check(PyUnicode_4BYTE_KIND, chars);
    }
  }
  return 0;
}
