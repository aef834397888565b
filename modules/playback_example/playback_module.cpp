// svcplayback: an example service module, the one to copy first.
//
// A module library exports one entry, GetServiceModuleInfo, that hands the manager an
// array of records: one per service key the library provides. Each record names the key,
// a nick name, and the functions the manager calls:
//
//   init            once per key, when the manager first describes the library for that
//                   key, with the process-wide configuration store;
//   createService   each time the manager needs the service object for the key;
//   destroyService  when the manager lets the object go (never while a session made
//                   through the manager is still alive);
//   createParam     when the host asks for the key's parameter object (GetServiceParam);
//   destroyParam    when the last reference to that parameter object goes.
//
// Everything runs on the host's threads or the manager's own, possibly in parallel for
// different keys, so module-wide state is guarded. No exception may leave the library.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "service_api.h"

// The manager passes sessions and parameter objects between the host and the module as
// opaque pointers; their classes belong to the module.
namespace service {
class IServiceParam {
 public:
  std::string outputWindow;  // the host's window, as the configuration published it
  int prerollFrames = 8;
};

class ISession {
 public:
  explicit ISession(int serialNumber) : serial(serialNumber) {}
  const int serial;
};
}  // namespace service

namespace {

using service::IService;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

// What init read from the configuration. init may run once per key and on different
// threads, so it is kept under a mutex. Strings from IServiceCfg::Get belong to the
// manager and live only as long as it does: copy them.
std::mutex g_settingsMutex;
std::string g_outputWindow;

std::string OutputWindow() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_outputWindow;
}

class PlaybackService final : public IService {
 public:
  const char* GetNick() override { return "playback"; }

  // The manager hands over the key's parameter object when the host asked for it before
  // the service: GetServiceParam first, then GetService. Returning false makes the
  // manager destroy this object and fail the request.
  bool ApplyServiceParam(IServiceParam* param) override {
    if (param == nullptr) return false;
    prerollFrames_ = param->prerollFrames;
    return true;
  }

  // The manager always passes a null argument here.
  ISession* CreateSession(void*) override {
    ISession* session = new (std::nothrow) ISession(nextSerial_.fetch_add(1) + 1);
    if (session != nullptr) live_.fetch_add(1);
    return session;
  }

  int32_t DestroySession(ISession* session) override {
    if (session == nullptr) return -1;
    delete session;
    live_.fetch_sub(1);
    return 0;
  }

  // The manager's wrappers make shared sessions themselves; a complete service still
  // offers them for callers that hold the object directly.
  std::shared_ptr<ISession> CreateSessionShared(void* arg) override {
    ISession* session = CreateSession(arg);
    if (session == nullptr) return nullptr;
    try {
      return std::shared_ptr<ISession>(session, [this](ISession* s) { DestroySession(s); });
    } catch (...) {
      DestroySession(session);
      return nullptr;
    }
  }

  // Key 0: live sessions; key 1: preroll frames.
  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr) return -1;
    switch (key) {
      case 0: *value = live_.load(); return 0;
      case 1: *value = prerollFrames_; return 0;
      default: return -1;
    }
  }

  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return -1; }
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }

 private:
  std::atomic<int> nextSerial_{0};
  std::atomic<int32_t> live_{0};
  int32_t prerollFrames_ = 0;
};

// init reads the hidden window's handle that the manager publishes under "NativeWindow"
// (on Windows; elsewhere the key is absent) and publishes what it found for others.
// Returning false does not stop the module from being served: the manager only logs it.
bool InitPlayback(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  const char* window = cfg->Get("NativeWindow");
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_outputWindow = window != nullptr ? window : "";
  }
  // The first value of a key stays: a second init (for the second key) changes nothing.
  cfg->Insert("svcplayback.OutputWindow", window != nullptr ? window : "none");
  return true;
}

IService* CreatePlayback() { return new (std::nothrow) PlaybackService(); }

int DestroyPlayback(IService* service) {
  delete service;  // IService has a virtual destructor
  return 0;
}

IServiceParam* CreatePlaybackParam() {
  IServiceParam* param = nullptr;
  try {
    param = new IServiceParam();
    param->outputWindow = OutputWindow();
  } catch (...) {
    delete param;
    return nullptr;
  }
  return param;
}

int DestroyPlaybackParam(IServiceParam* param) {
  delete param;
  return 0;
}

// One record per key. Both keys share the implementation; the nick names the service in
// the manager's log lines. The array lives as long as the library: the manager reads it
// right after GetServiceModuleInfo returns and keeps nothing of it but copies.
const ServiceModuleInfo kRecords[] = {
    {nullptr, "playback", service::PlaybackServiceGuid, nullptr, &InitPlayback,
     &CreatePlayback, &DestroyPlayback, &CreatePlaybackParam, &DestroyPlaybackParam},
    {nullptr, "playback-preview", service::PlaybackServiceGuid2, nullptr, &InitPlayback,
     &CreatePlayback, &DestroyPlayback, &CreatePlaybackParam, &DestroyPlaybackParam},
};

}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  if (records == nullptr || count == nullptr) return -1;
  *records = kRecords;
  *count = static_cast<uint32_t>(sizeof kRecords / sizeof kRecords[0]);
  return 0;
}
