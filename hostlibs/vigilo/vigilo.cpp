// Stand-in for the host's resource monitor: it records every call so tests can check
// what the manager reported.
#include <atomic>
#include <condition_variable>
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
  // Checked before anything is built or locked, so that with recording off a call costs
  // next to nothing (benchmarks measure the manager, not this stand-in).
  std::atomic<bool> on{true};
  std::vector<Call> calls;

  void Add(int call, int level, const char* name, void* resource) {
    if (!on.load(std::memory_order_relaxed)) return;
    Call entry{call, level, name != nullptr ? name : "", resource};
    std::lock_guard<std::mutex> lock(mutex);
    if (on) calls.push_back(std::move(entry));
  }
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // never destroyed: calls may come at unload
  return *recorder;
}

// Keeps CreateResMonitor, and with it a manager's construction, waiting while set.
struct CreateHold {
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  int waiting = 0;

  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    released.wait(lock, [this] { return !hold; });
    --waiting;
  }
};

CreateHold& TheCreateHold() {
  static CreateHold* hold = new CreateHold();
  return *hold;
}

}  // namespace

namespace vigilo {

HOSTLIB_API int CreateResMonitor(MonitorInfoLevel level) {
  TheRecorder().Add(kVigiloCreate, static_cast<int>(level), nullptr, nullptr);
  TheCreateHold().Pass();
  return 0;
}

HOSTLIB_API int DestroyResMonitor() {
  TheRecorder().Add(kVigiloDestroy, 0, nullptr, nullptr);
  return 0;
}

HOSTLIB_API int AddResource(const char* name, void* resource) {
  TheRecorder().Add(kVigiloAdd, 0, name, resource);
  return 0;
}

HOSTLIB_API int RemoveResource(const char* name, void* resource) {
  TheRecorder().Add(kVigiloRemove, 0, name, resource);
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
  recorder.on = on != 0;
}

HOSTLIB_API void VigiloTestHoldCreate(int on) {
  CreateHold& hold = TheCreateHold();
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.hold = on != 0;
  }
  hold.released.notify_all();
}

HOSTLIB_API int VigiloTestCreateWaiting() {
  CreateHold& hold = TheCreateHold();
  std::lock_guard<std::mutex> lock(hold.mutex);
  return hold.waiting;
}

}  // extern "C"
