// Stand-in for the host's resource monitor: it records every call so tests can check
// what the manager reported.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostlib_test_api.h"

namespace {

struct Call {
  int call;
  int level;
  std::string name;
  void* resource;
};

struct Recorder {
  std::mutex mutex;
  bool on = true;
  std::vector<Call> calls;

  void Add(Call call) {
    std::lock_guard<std::mutex> lock(mutex);
    if (on) calls.push_back(std::move(call));
  }
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // never destroyed: calls may come at unload
  return *recorder;
}

}  // namespace

namespace vigilo {

HOSTLIB_API int CreateResMonitor(MonitorInfoLevel level) {
  TheRecorder().Add(Call{kVigiloCreate, static_cast<int>(level), std::string(), nullptr});
  return 0;
}

HOSTLIB_API int DestroyResMonitor() {
  TheRecorder().Add(Call{kVigiloDestroy, 0, std::string(), nullptr});
  return 0;
}

HOSTLIB_API int AddResource(const char* name, void* resource) {
  TheRecorder().Add(Call{kVigiloAdd, 0, name != nullptr ? name : "", resource});
  return 0;
}

HOSTLIB_API int RemoveResource(const char* name, void* resource) {
  TheRecorder().Add(Call{kVigiloRemove, 0, name != nullptr ? name : "", resource});
  return 0;
}

}  // namespace vigilo

extern "C" {

HOSTLIB_API void VigiloTestReset() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> lock(recorder.mutex);
  recorder.calls.clear();
}

HOSTLIB_API int VigiloTestCallCount() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> lock(recorder.mutex);
  return static_cast<int>(recorder.calls.size());
}

HOSTLIB_API int VigiloTestGetCall(int index, int* call, int* level, char* name, int nameSize,
                                  void** resource) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> lock(recorder.mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= recorder.calls.size()) return -1;
  const Call& entry = recorder.calls[static_cast<std::size_t>(index)];
  if (call != nullptr) *call = entry.call;
  if (level != nullptr) *level = entry.level;
  if (name != nullptr && nameSize > 0) {
    std::size_t n = entry.name.size() < static_cast<std::size_t>(nameSize - 1)
                        ? entry.name.size()
                        : static_cast<std::size_t>(nameSize - 1);
    std::memcpy(name, entry.name.data(), n);
    name[n] = '\0';
  }
  if (resource != nullptr) *resource = entry.resource;
  return 0;
}

HOSTLIB_API void VigiloTestRecord(int on) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> lock(recorder.mutex);
  recorder.on = on != 0;
}

}  // extern "C"
