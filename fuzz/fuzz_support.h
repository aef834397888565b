// Helpers shared by the fuzz targets: a check that stops the run with a message (the
// fuzzer then keeps the input as a crash), the quiet log set-up, and a reference decoder
// of code page 437 to check the configuration store's wide copies against.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <iconv.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition, ...)                                                         \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                   \
      std::fprintf(stderr, "\n");                                                          \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace fuzz_support {

// The stand-in logging library writes nowhere: the targets log a great deal.
inline void QuietLog() { setenv("TESSEL_LOG_FILE", "none", 1); }

// The text up to its first zero byte, decoded from code page 437 (the OEM code page of
// the POSIX port) by the C library's own converter: a reference independent of the
// port's table.
inline std::wstring Cp437ToWide(const std::string& text) {
  std::string bytes(text.c_str());
  iconv_t converter = iconv_open("WCHAR_T", "CP437");
  // iconv_open's failure is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1), "no code page 437 converter");
  std::vector<wchar_t> wide(bytes.size() + 1);
  char* in = &bytes[0];
  std::size_t inLeft = bytes.size();
  char* out = reinterpret_cast<char*>(wide.data());
  std::size_t outLeft = wide.size() * sizeof(wchar_t);
  const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  FUZZ_CHECK(converted != static_cast<std::size_t>(-1) && inLeft == 0,
             "code page 437 refused a byte");
  return std::wstring(wide.data(), wide.size() - outLeft / sizeof(wchar_t));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Appends the
// code points to `out` and returns true when the whole text is valid.
inline bool DecodeUtf8(const std::string& text, std::wstring* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    unsigned long cp = 0;
    std::size_t extra = 0;
    unsigned long min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1Fu;
      extra = 1;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0Fu;
      extra = 2;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07u;
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (extra != 0 && i + extra >= text.size()) return false;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (extra != 0 && cp < min) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp > 0x10FFFF) return false;
    out->push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return true;
}

}  // namespace fuzz_support

#endif  // FUZZ_FUZZ_SUPPORT_H_
