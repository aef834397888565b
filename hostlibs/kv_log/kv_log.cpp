// Stand-in for the host's path/log library. GetAppPath answers a directory that tests
// (or the demo) set; KVLogEx keeps the texts it is given and echoes them to stderr.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hostlib_test_api.h"
#include "wide_text.h"

namespace {

struct State {
  std::mutex mutex;
  std::wstring appPath;
  std::vector<std::wstring> messages;
  int appPathCalls = 0;
  int lastAppPathSize = 0;
};

State& TheState() {
  static State* state = new State();  // never destroyed: a probe may still report late
  return *state;
}

}  // namespace

extern "C" {

HOSTLIB_API void KVLogEx(const wchar_t* text) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.messages.emplace_back(text != nullptr ? text : L"");
}

// Fills buffer with the application directory. `size` is taken as the number of wide
// characters the caller allows, terminator included.
HOSTLIB_API void GetAppPath(wchar_t* buffer, int32_t size) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.appPathCalls;
  state.lastAppPathSize = size;
  hostlib::CopyWide(state.appPath, buffer, size);
}

HOSTLIB_API void SetAppPath(const wchar_t* path) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.appPath = path != nullptr ? path : L"";
}

HOSTLIB_API void SetAppResourcePath(const wchar_t*) {}

HOSTLIB_API void KVLogTestSetAppPath(const wchar_t* path) { SetAppPath(path); }

HOSTLIB_API void KVLogTestReset() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.messages.clear();
  state.appPathCalls = 0;
  state.lastAppPathSize = 0;
}

HOSTLIB_API int KVLogTestMessageCount() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.messages.size());
}

HOSTLIB_API int KVLogTestGetMessage(int index, wchar_t* text, int size) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= state.messages.size()) return -1;
  return hostlib::CopyWide(state.messages[static_cast<std::size_t>(index)], text, size);
}

HOSTLIB_API int KVLogTestGetAppPathCalls(int* lastSize) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (lastSize != nullptr) *lastSize = state.lastAppPathSize;
  return state.appPathCalls;
}

}  // extern "C"
