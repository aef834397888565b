// A configurable module library for the tests: the same source is built under every
// module base name of the module table (see CMakeLists.txt). It hands out module records,
// creates services, parameter objects and sessions, and counts every call the manager
// makes into it, so the tests can check the manager against a real loaded library.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/manager/core/module_table.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service_api.h"
#include "service_module_sdk.h"
#include "tests/fake_module/fake_module_api.h"

// Defined per library, in fake_module_name.cpp.
extern const char kFakeModuleBaseName[];

// The objects the module makes; opaque to the manager, which only passes them around.
namespace service {
class ISession {
 public:
  explicit ISession(int serial) : serial_(serial) {}
  int serial() const { return serial_; }

 private:
  int serial_;
};
class IServiceParam {
 public:
  int tag = 0x5041524d;
};
}  // namespace service

namespace {

using service::IService;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

std::atomic<int> g_counters[kFakeCounterCount];
std::atomic<void*> g_lastCreateSessionArg{nullptr};
std::atomic<void*> g_lastAppliedParam{nullptr};
std::atomic<void*> g_lastInitCfg{nullptr};
std::atomic<void*> g_lastParam{nullptr};
std::atomic<FakeEventHook> g_hook{nullptr};
std::atomic<void*> g_hookContext{nullptr};
std::atomic<FakeCallHook> g_callHook{nullptr};
std::atomic<void*> g_callHookContext{nullptr};
std::atomic<int> g_sessionSerial{0};

void Count(FakeCounter counter, int delta = 1) { g_counters[counter].fetch_add(delta); }

void Notify(const char* event) {
  FakeEventHook hook = g_hook.load();
  if (hook != nullptr) hook(kFakeModuleBaseName, event, g_hookContext.load());
}

// Tells the call hook, if any, that `call` has come in; no lock of the module is held.
void Called(const char* call) {
  FakeCallHook hook = g_callHook.load();
  if (hook != nullptr) hook(kFakeModuleBaseName, call, g_callHookContext.load());
}

// Everything a test configures, plus the live objects; all under one mutex. Made on
// first use, destroyed when the library is unloaded.
struct State {
  std::mutex mutex;
  FakeModuleConfig config;
  std::vector<std::unique_ptr<std::string>> texts;  // the records' texts
  std::vector<ServiceModuleInfo> records;
  std::set<const void*> services;
  std::set<const void*> sessions;
  std::set<const void*> params;
};

bool FakeInit(IServiceCfg* cfg);
IService* FakeCreateService();
int FakeDestroyService(IService* service);
IServiceParam* FakeCreateParam();
int FakeDestroyParam(IServiceParam* param);

ServiceModuleInfo MakeRecord(State& state, const char* guid, const char* nick, unsigned entries) {
  auto keep = [&state](const char* text) -> const char* {
    if (text == nullptr) return nullptr;
    state.texts.push_back(std::make_unique<std::string>(text));
    return state.texts.back()->c_str();
  };
  ServiceModuleInfo record{};
  record.nick = keep(nick);
  record.guid = keep(guid);
  if ((entries & kFakeInit) != 0) record.init = &FakeInit;
  if ((entries & kFakeCreateService) != 0) record.createService = &FakeCreateService;
  if ((entries & kFakeDestroyService) != 0) record.destroyService = &FakeDestroyService;
  if ((entries & kFakeCreateParam) != 0) record.createParam = &FakeCreateParam;
  if ((entries & kFakeDestroyParam) != 0) record.destroyParam = &FakeDestroyParam;
  return record;
}

// Builds the records for the configuration; state.mutex is held.
void BuildRecords(State& state) {
  state.records.clear();
  state.texts.clear();
  const FakeModuleConfig& config = state.config;
  if (config.nullArray != 0) return;
  if (config.records != nullptr) {
    for (uint32_t i = 0; i < config.recordCount; ++i) {
      const FakeRecordSpec& wanted = config.records[i];
      state.records.push_back(MakeRecord(state, wanted.guid, wanted.nick, wanted.entries));
    }
    return;
  }
  std::vector<std::string> seen;
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (std::strcmp(row.module, kFakeModuleBaseName) != 0) continue;
    if (std::find(seen.begin(), seen.end(), row.guid) != seen.end()) continue;
    seen.emplace_back(row.guid);
    state.records.push_back(MakeRecord(state, row.guid, kFakeModuleBaseName, kFakeAllEntries));
  }
}

State& TheState() {
  static State state;
  static const bool defaultsBuilt = [] {
    std::lock_guard<std::mutex> lock(state.mutex);
    BuildRecords(state);  // the default records
    return true;
  }();
  (void)defaultsBuilt;
  return state;
}

void ApplyConfig(const FakeModuleConfig* config) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.config = config != nullptr ? *config : FakeModuleConfig{};
  BuildRecords(state);
  // The configured record specs are copied into the records; the caller's array is not
  // kept.
  state.config.records = nullptr;
}

FakeModuleConfig CurrentConfig() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.config;
}

// Forgets obj from the live set; false when the module does not know it.
bool Forget(std::set<const void*> State::*which, const void* obj) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return (state.*which).erase(obj) == 1;
}

void Remember(std::set<const void*> State::*which, const void* obj) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  (state.*which).insert(obj);
}

class FakeService final : public IService {
 public:
  const char* GetNick() override { return kFakeModuleBaseName; }

  bool ApplyServiceParam(IServiceParam* param) override {
    Count(kFakeCountApplyParam);
    g_lastAppliedParam = param;
    return CurrentConfig().applyParamResult != 0;
  }

  ISession* CreateSession(void* arg) override {
    Count(kFakeCountCreateSession);
    g_lastCreateSessionArg = arg;
    if (CurrentConfig().createSessionNull != 0) return nullptr;
    auto* session = new ISession(g_sessionSerial.fetch_add(1));
    Remember(&State::sessions, session);
    Count(kFakeCountAliveSessions);
    return session;
  }

  int32_t DestroySession(ISession* session) override {
    Count(kFakeCountDestroySession);
    Called("destroySession");
    if (session == nullptr || !Forget(&State::sessions, session)) return kFakeUnknownObject;
    delete session;
    Count(kFakeCountAliveSessions, -1);
    return CurrentConfig().destroySessionResult;
  }

  // As a module built on the SDK does it: destroyed once, also when the shared state
  // cannot be allocated.
  std::shared_ptr<ISession> CreateSessionShared(void* arg) override {
    return service::sdk::ShareSession(*this, CreateSession(arg));
  }

  int32_t QueryValue(intptr_t /*key*/, int32_t* value) override {
    Count(kFakeCountQueryValue);
    FakeModuleConfig config = CurrentConfig();
    if (value != nullptr) *value = config.queryValueOut;
    return config.queryValueResult;
  }

  int32_t QueryValueEx(intptr_t /*key*/, intptr_t /*subKey*/, int32_t* value) override {
    if (value != nullptr) *value = 0;
    return 0;
  }

  int32_t DestroySessionShared(std::shared_ptr<ISession> /*session*/) override { return 0; }

  bool SetParameter(void* /*first*/, void* /*second*/) override { return true; }
};

bool FakeInit(IServiceCfg* cfg) {
  Count(kFakeCountInit);
  Called("init");
  g_lastInitCfg = cfg;
  return CurrentConfig().initResult != 0;
}

IService* FakeCreateService() {
  Count(kFakeCountCreateService);
  Called("createService");
  if (CurrentConfig().createServiceNull != 0) return nullptr;
  auto* service = new FakeService();
  Remember(&State::services, static_cast<IService*>(service));
  Count(kFakeCountAliveServices);
  return service;
}

int FakeDestroyService(IService* service) {
  Count(kFakeCountDestroyService);
  Called("destroyService");
  if (service == nullptr || !Forget(&State::services, service)) return kFakeUnknownObject;
  delete service;
  Count(kFakeCountAliveServices, -1);
  Notify("destroyService");
  return 0;
}

IServiceParam* FakeCreateParam() {
  Count(kFakeCountCreateParam);
  Called("createParam");
  if (CurrentConfig().createParamNull != 0) return nullptr;
  auto* param = new IServiceParam();
  Remember(&State::params, param);
  Count(kFakeCountAliveParams);
  g_lastParam = param;
  return param;
}

int FakeDestroyParam(IServiceParam* param) {
  Count(kFakeCountDestroyParam);
  if (param == nullptr || !Forget(&State::params, param)) return kFakeUnknownObject;
  delete param;
  Count(kFakeCountAliveParams, -1);
  Notify("destroyParam");
  return 0;
}

// Reports the library's unloading to the test's hook, and with FAKE_MODULE_ANNOUNCE set
// its loading and unloading to the log.
struct UnloadNotice {
  UnloadNotice() : announce(std::getenv("FAKE_MODULE_ANNOUNCE") != nullptr) {
    if (announce) ZovuLogPrint("fakemod", 4, "load %s", kFakeModuleBaseName);
  }
  UnloadNotice(const UnloadNotice&) = delete;
  UnloadNotice& operator=(const UnloadNotice&) = delete;
  ~UnloadNotice() {
    Notify("unload");
    if (announce) ZovuLogPrint("fakemod", 4, "unload %s", kFakeModuleBaseName);
  }
  const bool announce;
};
UnloadNotice g_unloadNotice;

}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  Count(kFakeCountGetInfo);
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.config.nullArray != 0) {
    *records = nullptr;
    *count = state.config.recordCount;
    return 0;
  }
  *records = state.records.empty() ? nullptr : state.records.data();
  *count = static_cast<uint32_t>(state.records.size());
  return 0;
}

extern "C" {

FAKE_MODULE_API void FakeModuleReset() {
  ApplyConfig(nullptr);
  for (std::atomic<int>& counter : g_counters) counter = 0;
  g_lastCreateSessionArg = nullptr;
  g_lastAppliedParam = nullptr;
  g_lastInitCfg = nullptr;
  g_lastParam = nullptr;
  g_hook = nullptr;
  g_hookContext = nullptr;
  g_callHook = nullptr;
  g_callHookContext = nullptr;
}

FAKE_MODULE_API void FakeModuleConfigure(const FakeModuleConfig* config) { ApplyConfig(config); }

FAKE_MODULE_API int FakeModuleCounter(int counter) {
  if (counter < 0 || counter >= kFakeCounterCount) return -1;
  return g_counters[counter].load();
}

FAKE_MODULE_API void FakeModuleSetEventHook(FakeEventHook hook, void* context) {
  g_hookContext = context;
  g_hook = hook;
}

FAKE_MODULE_API void FakeModuleSetCallHook(FakeCallHook hook, void* context) {
  g_callHookContext = context;
  g_callHook = hook;
}

FAKE_MODULE_API const char* FakeModuleBaseName() { return kFakeModuleBaseName; }
FAKE_MODULE_API void* FakeModuleLastCreateSessionArg() { return g_lastCreateSessionArg.load(); }
FAKE_MODULE_API void* FakeModuleLastAppliedParam() { return g_lastAppliedParam.load(); }
FAKE_MODULE_API void* FakeModuleLastInitCfg() { return g_lastInitCfg.load(); }
FAKE_MODULE_API void* FakeModuleLastParam() { return g_lastParam.load(); }

}  // extern "C"
