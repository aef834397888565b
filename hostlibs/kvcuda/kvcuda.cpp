// Stand-in for the host's GPU probe library: it finds no GPU encoder, records the path it
// was given and writes a small XML file there saying so.
#include <cstdio>
#include <mutex>
#include <string>

#include "call_gate.h"
#include "hostlib_test_api.h"
#include "wide_text.h"

namespace {

struct State {
  std::mutex mutex;
  int calls = 0;
  std::wstring lastPath;
  hostlib::CallGate gate;  // a probe call waits there, after it is counted, while closed
};

State& TheState() {
  static State* state = new State();
  return *state;
}

std::FILE* OpenForWriting(const std::wstring& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"wb");
#else
  // Wide text is UTF-32 here; the file system takes UTF-8.
  std::string utf8;
  for (wchar_t wc : path) {
    // A code point; the check takes wchar_t for a signed char.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    auto c = static_cast<unsigned long>(wc);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return std::fopen(utf8.c_str(), "wb");
#endif
}

}  // namespace

extern "C" {

HOSTLIB_API int AutoCheckGpuEncodeToXml(const wchar_t* xmlPath) {
  std::wstring path = xmlPath != nullptr ? xmlPath : L"";
  State& state = TheState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.calls;
    state.lastPath = path;
  }
  state.gate.Pass();
  std::FILE* file = path.empty() ? nullptr : OpenForWriting(path);
  if (file == nullptr) return -1;
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<GpuEncodeTypes found=\"0\">\n"
      "  <!-- no GPU encoder found -->\n"
      "</GpuEncodeTypes>\n",
      file);
  std::fclose(file);
  return 0;
}

HOSTLIB_API void KvCudaTestReset() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls = 0;
  state.lastPath.clear();
}

HOSTLIB_API void KvCudaTestHold(int on) { TheState().gate.Close(on != 0); }

HOSTLIB_API int KvCudaTestWaiting() { return TheState().gate.Waiting(); }

HOSTLIB_API int KvCudaTestCallCount() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls;
}

HOSTLIB_API int KvCudaTestLastPath(wchar_t* path, int size) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.calls == 0) return -1;
  return hostlib::CopyWide(state.lastPath, path, size);
}

}  // extern "C"
