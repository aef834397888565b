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
//
// The helpers of service_module_sdk.h (namespace service::sdk) write the parts every
// module repeats: the session bookkeeping, shared sessions, the service's create and
// destroy entries, and the entry that hands out the records.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "service_module_sdk.h"

namespace {

// What init read from the configuration. init may run once per key and on different
// threads, so it is kept under a mutex. Strings from IServiceCfg::Get belong to the
// manager and live only as long as it does: copy them.
std::mutex g_settingsMutex;
std::string g_outputWindow;

std::string OutputWindow() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_outputWindow;
}

}  // namespace

// The manager passes sessions and parameter objects between the host and the module as
// opaque pointers; their classes belong to the module.
namespace service {
class IServiceParam {
 public:
  IServiceParam() : outputWindow(OutputWindow()) {}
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

namespace sdk = service::sdk;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

// SessionService counts the sessions, makes shared ones and answers the operations the
// manager never calls; the module adds what is its own.
class PlaybackService final : public sdk::SessionService<ISession> {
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

  // Key 0: live sessions; key 1: preroll frames.
  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr) return -1;
    switch (key) {
      case 0: *value = LiveSessions(); return 0;
      case 1: *value = prerollFrames_; return 0;
      default: return -1;
    }
  }

 private:
  // The manager always passes a null argument to CreateSession.
  ISession* NewSession(void*) override { return sdk::Make<ISession>(nextSerial_.fetch_add(1) + 1); }

  std::atomic<int> nextSerial_{0};
  int32_t prerollFrames_ = 0;
};

// init reads the hidden window's handle that the manager publishes under "NativeWindow"
// (on Windows; elsewhere the key is absent) and publishes what it found for others.
// Returning false does not stop the module from being served: the manager only logs it.
bool InitPlayback(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  const char* window = cfg->Get("NativeWindow");
  try {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_outputWindow = window != nullptr ? window : "";  // copying may throw: keep it in
  } catch (...) {
    return false;
  }
  // The first value of a key stays: a second init (for the second key) changes nothing.
  cfg->Insert("svcplayback.OutputWindow", window != nullptr ? window : "none");
  return true;
}

// The parameter object copies the window text, which may throw: Make turns that into
// null, as the manager expects.
IServiceParam* CreatePlaybackParam() { return sdk::Make<IServiceParam>(); }

// One record per key. Both keys share the implementation; the nick names the service in
// the manager's log lines. The array lives as long as the library: the manager reads it
// right after GetServiceModuleInfo returns and keeps nothing of it but copies.
const ServiceModuleInfo kRecords[] = {
    sdk::ServiceRecord<PlaybackService>("playback", service::PlaybackServiceGuid, &InitPlayback,
                                        &CreatePlaybackParam, &sdk::DeleteParam<IServiceParam>),
    sdk::ServiceRecord<PlaybackService>("playback-preview", service::PlaybackServiceGuid2,
                                        &InitPlayback, &CreatePlaybackParam,
                                        &sdk::DeleteParam<IServiceParam>),
};

}  // namespace

SERVICE_MODULE_RECORDS(kRecords)
