/*
 * Reads back the recorded messages and the last probe path. Each is fetched in two calls: the
 * first asks for its length, and the second copies it into a zero-filled buffer one wide character
 * longer.
 */
#include "tests/support/probe_records.h"

#include "hostlib_test_api.h"

namespace testing_support {

std::vector<std::wstring> ProbeMessages() {
  std::vector<std::wstring> messages;
  for (int i = 0; i < KVLogTestMessageCount(); ++i) {
    const int length = KVLogTestGetMessage(i, nullptr, 0);
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
    KVLogTestGetMessage(i, text.data(), static_cast<int>(text.size()));
    messages.emplace_back(text.data());
  }
  return messages;
}

std::wstring LastProbePath() {
  const int length = KvCudaTestLastPath(nullptr, 0);
  // A negative length means no path has been recorded yet.
  if (length < 0) return L"<none>";
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
  KvCudaTestLastPath(text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace testing_support
