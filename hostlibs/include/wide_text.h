// Small helpers the stand-ins share for their wide-text records.
#ifndef HOSTLIBS_INCLUDE_WIDE_TEXT_H_
#define HOSTLIBS_INCLUDE_WIDE_TEXT_H_

#include <cstring>
#include <cwchar>
#include <string>

namespace hostlib {

// Copies text into a caller's buffer of `size` wide characters, cut and NUL-terminated.
inline int CopyWide(const std::wstring& text, wchar_t* to, int size) {
  if (to != nullptr && size > 0) {
    std::size_t n = text.size() < static_cast<std::size_t>(size - 1)
                        ? text.size()
                        : static_cast<std::size_t>(size - 1);
    std::wmemcpy(to, text.data(), n);
    to[n] = L'\0';
  }
  return static_cast<int>(text.size());
}

}  // namespace hostlib

#endif  // HOSTLIBS_INCLUDE_WIDE_TEXT_H_
