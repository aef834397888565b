/*
 * Builds what the benchmarks measure against: paths and keys read from
 * service::ServiceModuleTable, a scope that brings the real manager up and down, and "floors" that
 * redo a manager operation with plain containers and direct module calls. Each floor loads a
 * module library itself and finds the key's record through the exported GetServiceModuleInfo. It
 * then calls the record's createService, destroyService or the service's session methods directly.
 * The measured members are BENCH_NOINLINE, so each stays a real call. Owners destroy what a
 * library made before they free that library, because the destroy function's code lives in it.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "bench/bench_noinline.h"
#include "service/manager/core/module_table.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/processor/processor_report.h"
#include "service/platform/window/hidden_window.h"
#include "service_guids.h"

namespace bench {

// The third argument 0 to setenv keeps a TESSEL_LOG_FILE the caller already exported; only an
// unset variable becomes "none".
void PrepareProcess() {
#if !defined(_WIN32)
  // tessel opens its output on the first line: decide before anything logs. Output off
  // unless the caller named a file.
  setenv("TESSEL_LOG_FILE", "none", 0);
#endif
  // A host's process has threads. The C++ library counts shared pointers without atomic
  // operations until a process starts its second thread: one is started here, so every
  // case, whatever the order of the runs, counts them as a host's process does.
  std::thread([] {}).join();
}

// Both folders hang off the build-time SERVICEMGR_BENCH_BIN_DIR, for example "<bin>/examples" and
// "<bin>/modules".
std::string ExamplesDir() { return std::string(SERVICEMGR_BENCH_BIN_DIR) + "/examples"; }
std::string FakeModulesDir() { return std::string(SERVICEMGR_BENCH_BIN_DIR) + "/modules"; }

std::string ModulePath(const std::string& directory, const std::string& baseName) {
  // For directory "/d" and baseName "svcplayback", this gives "/d/svcplayback" followed by the
  // platform's kModuleSuffix.
  return directory + "/" + baseName + service::os::kModuleSuffix;
}

// Several table rows can name the same module, once per key it serves; the linear find keeps only
// the first, so order follows the table.
std::vector<std::string> ModuleBaseNames() {
  std::vector<std::string> names;
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (std::find(names.begin(), names.end(), row.module) == names.end()) {
      names.emplace_back(row.module);
    }
  }
  return names;
}

// Keys are compared by text, not by address, so equal texts at different addresses count once. The
// returned pointers are the table's own strings.
std::vector<const char*> ServiceKeys() {
  std::vector<const char*> keys;
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    bool seen = false;
    for (const char* key : keys) seen = seen || std::strcmp(key, row.guid) == 0;
    if (!seen) keys.push_back(row.guid);
  }
  return keys;
}

// Returns the module of the first matching row; an unknown key yields an empty string, which
// callers must treat as not found.
std::string ModuleOfKey(const char* key) {
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (std::strcmp(row.guid, key) == 0) return row.module;
  }
  return std::string();
}

// These two are paired by hand. TrimFloor loads HotModuleBaseName() and looks up HotServiceKey()
// inside it, so changing only one leaves TrimFloor::ok() false.
const char* HotServiceKey() { return service::PlaybackServiceGuid; }
const char* HotModuleBaseName() { return "svcplayback"; }

// The function-local static is built once, on the first call, and later calls return the same
// vector.
const std::vector<const char*>& ThreadKeys() {
  static const std::vector<const char*> keys = {
      service::PlaybackServiceGuid, service::PlaybackServiceGuid2, service::DecoderServiceGuid,
      service::DecoderServiceGuid2};
  return keys;
}

// One path per distinct base name, in FakeModulesDir and in table order.
std::vector<std::string> FakeModulePaths() {
  std::vector<std::string> paths;
  for (const std::string& name : ModuleBaseNames()) {
    paths.push_back(ModulePath(FakeModulesDir(), name));
  }
  return paths;
}

ManagerScope::ManagerScope(const std::string& moduleDirectory) {
  service::ZOLServiceMrgInit();
  mgr_ = static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire());
  // Init runs only when a manager was acquired; otherwise mgr() stays null for the caller to
  // check.
  if (mgr_ != nullptr) {
    mgr_->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr_->Init(moduleDirectory.c_str());
  }
}

// UnInit runs even when acquiring failed, pairing with the ZOLServiceMrgInit above.
ManagerScope::~ManagerScope() { service::ZOLServiceMrgUnInit(); }

// ---- GetService floor ----------------------------------------------------------------------

namespace {

// A service object that does nothing: the floor hands out shared pointers to these. Padded
// to the size of a cache line or more, so that the reference counts of two of them never
// share one (the manager's guarded services are larger still).
class NullService final : public service::IService {
 public:
  // Every method reports failure or zero. Only the shared pointer to this object is ever used.
  const char* GetNick() override { return "null"; }
  bool ApplyServiceParam(service::IServiceParam*) override { return false; }
  service::ISession* CreateSession(void*) override { return nullptr; }
  int32_t DestroySession(service::ISession*) override { return -1; }
  std::shared_ptr<service::ISession> CreateSessionShared(void*) override { return nullptr; }
  int32_t QueryValue(intptr_t, int32_t*) override { return 0; }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return 0; }
  int32_t DestroySessionShared(std::shared_ptr<service::ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }

  char padding[64] = {};
};

}  // namespace

// Each key gets its own NullService when the floor is built; after that, Get only reads the table.
OpenTableFloor::OpenTableFloor()
    : table_([](const char*) -> std::shared_ptr<service::IService> {
        return std::make_shared<NullService>();
      }) {}

// Find returns the address of the stored pointer, and the copy's reference-count increment is the
// cost being compared. An unknown key gives an empty pointer.
BENCH_NOINLINE std::shared_ptr<service::IService> OpenTableFloor::Get(const char* key) const {
  const std::shared_ptr<service::IService>* found = table_.Find(key);
  return found != nullptr ? *found : nullptr;
}

// ---- Direct service and the session floor -----------------------------------------------

namespace {

// The record of `key` in a module library's records, or null.
const service::ServiceModuleInfo* RecordOf(service::os::LibraryHandle library, const char* key) {
  // The symbol is resolved again on every call. The records belong to the library, so the returned
  // pointer is valid only while the library stays loaded.
  auto info = reinterpret_cast<service::GetServiceModuleInfoFn>(
      service::os::FindSymbol(library, "GetServiceModuleInfo"));
  if (info == nullptr) return nullptr;
  const service::ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  info(&records, &count);
  // Both a null records array and records with a null guid are skipped rather than compared.
  for (uint32_t i = 0; records != nullptr && i < count; ++i) {
    if (records[i].guid != nullptr && std::strcmp(records[i].guid, key) == 0) return &records[i];
  }
  return nullptr;
}

}  // namespace

DirectService::DirectService(const std::string& moduleDirectory, const std::string& baseName,
                             const char* key) {
  library_ = service::os::LoadLibraryUtf8(ModulePath(moduleDirectory, baseName)).value();
  const service::ServiceModuleInfo* record = RecordOf(library_, key);
  // When the record or either function is missing, raw_ stays null and ok() is false, but the
  // library stays loaded and the destructor still frees it.
  if (record == nullptr || record->createService == nullptr || record->destroyService == nullptr) {
    return;
  }
  raw_ = record->createService();
  // nick_ points into the library's memory and is valid only while library_ is loaded.
  nick_ = record->nick != nullptr ? record->nick : "";
  destroy_ = record->destroyService;
}

DirectService::~DirectService() {
  // destroy_ is code inside library_, so it has to run before the handle is freed.
  if (raw_ != nullptr) destroy_(raw_);
  service::os::FreeLibraryHandle(library_);
}

// Requires ok(): raw_ is dereferenced without a check.
BENCH_NOINLINE int32_t DirectService::RoundTrip() {
  service::ISession* session = raw_->CreateSession(nullptr);
  return raw_->DestroySession(session);
}

SessionFloor::SessionFloor(const std::string& moduleDirectory, const std::string& baseName,
                           const char* key)
    : direct_(moduleDirectory, baseName, key) {}

BENCH_NOINLINE service::ISession* SessionFloor::Create() {
  service::ISession* session = direct_.raw()->CreateSession(nullptr);
  if (session != nullptr) {
    // Only a non-null session is reported and counted.
    vigilo::AddResource(direct_.nick(), session);
    count_.fetch_add(1);
  }
  return session;
}

BENCH_NOINLINE int32_t SessionFloor::Destroy(service::ISession* session) {
  // Undoes Create in reverse order (count, then monitor record), then returns the status of the
  // module's destroy.
  count_.fetch_sub(1);
  vigilo::RemoveResource(direct_.nick(), session);
  return direct_.raw()->DestroySession(session);
}

BENCH_NOINLINE int32_t SessionFloor::RoundTrip() { return Destroy(Create()); }

BENCH_NOINLINE std::shared_ptr<service::ISession> SessionFloor::CreateShared() {
  service::ISession* session = Create();
  // shared_from_this requires the floor to be owned by a shared_ptr, as the driver's make_shared
  // does; otherwise it throws std::bad_weak_ptr. Each deleter holds a reference, so the floor
  // outlives every shared session, and that extra count is part of the measured cost.
  return std::shared_ptr<service::ISession>(
      session, [owner = shared_from_this()](service::ISession* made) { owner->Destroy(made); });
}

// ---- Configuration store floor --------------------------------------------------------------

CfgKeys::CfgKeys() {
  narrow.reserve(kCount);
  wide.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    // 22 characters: longer than the standard strings' inline buffer, like most real keys.
    char text[32];
    // For i = 7 this gives "bench.setting.key.0007", 22 characters; the 1000 values all fit the
    // four digits and the 32-byte buffer.
    std::snprintf(text, sizeof text, "bench.setting.key.%04u", static_cast<unsigned>(i));
    narrow.emplace_back(text);
    // The wide key widens each char in turn, which keeps the same text for these ASCII keys.
    wide.emplace_back(narrow.back().begin(), narrow.back().end());
  }
  order.resize(kCount);
  for (std::size_t i = 0; i < kCount; ++i) order[i] = i;
  // A fixed seed gives the same lookup order on every run, so counts from separate runs compare.
  std::mt19937 random(12345);
  std::shuffle(order.begin(), order.end(), random);
}

BENCH_NOINLINE service::IServiceCfg* AsInterface(service::IServiceCfgImpl* store) { return store; }

FloorStore::FloorStore(const CfgKeys& keys) {
  for (std::size_t i = 0; i < keys.narrow.size(); ++i) {
    // Every key maps to "value" in both maps; a duplicate key would be ignored by emplace.
    narrow_.emplace(keys.narrow[i], "value");
    wide_.emplace(keys.wide[i], L"value");
  }
}

BENCH_NOINLINE const char* FloorStore::Get(const char* key) {
  // The view (and its length scan) is made before locking. std::less<> lets find take the view
  // without building a std::string. The returned pointer stays valid while the entry exists.
  const std::string_view wanted(key);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = narrow_.find(wanted);
  return found != narrow_.end() ? found->second.c_str() : nullptr;
}

BENCH_NOINLINE const wchar_t* FloorStore::Get(const wchar_t* key) {
  const std::wstring_view wanted(key);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = wide_.find(wanted);
  return found != wide_.end() ? found->second.c_str() : nullptr;
}

BENCH_NOINLINE bool FloorStore::Insert(const char* key, const char* value) {
  // All copies and the widening happen before the lock, so only the two emplaces are serialized.
  // An existing key keeps its old value, yet true is returned.
  std::string narrowKey(key);
  std::string narrowValue(value);
  std::wstring wideKey(narrowKey.begin(), narrowKey.end());
  std::wstring wideValue(narrowValue.begin(), narrowValue.end());
  std::lock_guard<std::mutex> lock(mutex_);
  narrow_.emplace(std::move(narrowKey), std::move(narrowValue));
  wide_.emplace(std::move(wideKey), std::move(wideValue));
  return true;
}

// ---- Direct manager -------------------------------------------------------------------------

BENCH_NOINLINE DirectManager::DirectManager() {
  // The entry point's bracket lines, the host library binding and the monitor start.
  ZovuLogPrint("mgr", 4, "%s~~~~~ begin", "service::ZOLServiceMrgInit");
  // The binding is held until the destructor hands it to UnbindKvLog.
  logLibrary_ = service::hostlib::BindKvLog();
  vigilo::CreateResMonitor(vigilo::MonitorInfoLevel(0));
  ZovuLogPrint("mgr", 4, "%s~~~~~ end", "service::ZOLServiceMrgInit");
  settings_.Insert("NoGPUEncodeTest", "");  // the host's probe switch
}

// Delegates entirely to InitFloor, which writes its settings into settings_, the plain store.
BENCH_NOINLINE void DirectManager::Init(const char* moduleDirectory) { init_.Run(moduleDirectory); }

BENCH_NOINLINE DirectManager::~DirectManager() {
  ZovuLogPrint("mgr", 4, "%s~~~~~ begin", "service::ZOLServiceMrgUnInit");
  ZovuLogFlush();  // the idle release's two passes, nothing to release
  ZovuLogFlush();
  ZovuLogPrint("mgr", 4, "ZOL Service Mrg uninit begin");
  // One line is printed for each module init_ recorded, before Clear drops those entries.
  init_.entries().ForEach([](const std::string& nick, const std::string& library) {
    ZovuLogPrint("mgr", 4, "%s nick[%s][%s] released ok.",
                 "service::ServiceShellImpl::~ServiceShellImpl", nick.c_str(), library.c_str());
  });
  init_.Clear();
  vigilo::DestroyResMonitor();
  service::hostlib::UnbindKvLog(std::move(logLibrary_));
  ZovuLogPrint("mgr", 4, "release service begin");
  ZovuLogPrint("mgr", 4, "release service end");
  ZovuLogPrint("mgr", 4, "release plugin begin");
  ZovuLogPrint("mgr", 4, "release plugin end");
  ZovuLogPrint("mgr", 4, "ZOL Service Mrg uninit  end");
  ZovuLogPrint("mgr", 4, "%s~~~~~ end", "service::ZOLServiceMrgUnInit");
}

// ---- First request floor ---------------------------------------------------------------------

FirstRequestFloor::FirstRequestFloor(std::string libraryPath, const char* key)
    : path_(std::move(libraryPath)), key_(key) {
  // Reset on a new floor has nothing to free; it builds the configuration store that Request
  // passes to the record's init.
  Reset();
}

FirstRequestFloor::~FirstRequestFloor() { Reset(); }

BENCH_NOINLINE service::IService* FirstRequestFloor::Request() {
  service::os::LibraryHandle library = nullptr;
  {
    std::lock_guard<std::mutex> lock(storeMutex_);
    auto found = store_.find(path_);
    if (found != store_.end()) library = found->second;
  }
  if (library == nullptr) {
    ZovuLogPrint("mgr", 4, "load %s begin", path_.c_str());
    library = service::os::LoadLibraryUtf8(path_).value();
    // A failed load stores nothing, so the next Request tries the load again.
    if (library == nullptr) return nullptr;
    ZovuLogPrint("mgr", 4, "load %s end", path_.c_str());
    std::lock_guard<std::mutex> lock(storeMutex_);
    store_.emplace(path_, library);
  }
  const service::ServiceModuleInfo* record = RecordOf(library, key_);
  if (record == nullptr || record->createService == nullptr) return nullptr;
  // The store is passed through the out-of-line AsInterface, so the module's calls into it stay
  // virtual.
  if (record->init != nullptr) record->init(AsInterface(cfg_.get()));
  destroy_ = record->destroyService;
  // raw_ holds one service only, so each Request is followed by a Reset, as the driver's cycle
  // does.
  raw_ = record->createService();
  return raw_;
}

void FirstRequestFloor::Reset() {
  // The service is destroyed while its library is still loaded; the libraries go next, then a
  // fresh store replaces any settings the module's init wrote.
  if (raw_ != nullptr) destroy_(raw_);
  raw_ = nullptr;
  for (auto& entry : store_) service::os::FreeLibraryHandle(entry.second);
  store_.clear();
  cfg_ = std::make_unique<service::IServiceCfgImpl>();
  cfg_->Insert("NoGPUEncodeTest", "");
}

// ---- Trim floor ------------------------------------------------------------------------------

struct TrimFloor::Entry {
  std::mutex mutex;
  std::shared_ptr<service::IService> service;  // guarded by mutex
  std::atomic<int32_t> sessions{0};
};

TrimFloor::TrimFloor(const std::string& moduleDirectory)
    : table_([](const char*) { return std::make_unique<Entry>(); }) {
  library_ = service::os::LoadLibraryUtf8(ModulePath(moduleDirectory, HotModuleBaseName())).value();
  const service::ServiceModuleInfo* record = RecordOf(library_, HotServiceKey());
  // Without the record, createService_ and hotEntry_ stay null, walk_ stays empty, and ok() is
  // false.
  if (record == nullptr) return;
  nick_ = record->nick;
  createService_ = record->createService;
  destroyService_ = record->destroyService;
  // A dense list of entry pointers lets Trim visit every entry without stepping over the table's
  // empty slots.
  table_.ForEach([this](const std::unique_ptr<Entry>& entry) { walk_.push_back(entry.get()); });
  const std::unique_ptr<Entry>* hot = table_.Find(HotServiceKey());
  if (hot != nullptr) hotEntry_ = hot->get();
}

TrimFloor::~TrimFloor() {
  for (Entry* entry : walk_) entry->service.reset();  // the services go before their library
  service::os::FreeLibraryHandle(library_);
}

BENCH_NOINLINE void TrimFloor::Trim() {
  // Take a hot service held only by its entry: pass one moves it out and its deleter destroys it,
  // and pass two finds nothing left to release.
  for (int pass = 0; pass < 2; ++pass) {
    for (Entry* entry : walk_) {
      std::shared_ptr<service::IService> idle;
      {
        std::lock_guard<std::mutex> lock(entry->mutex);
        // Moving the pointer out under the lock empties the entry, so the next Request creates a
        // new service.
        if (entry->service && entry->sessions.load() == 0) idle = std::move(entry->service);
      }
      idle.reset();  // outside the lock: the module's destroyService runs here
    }
    ZovuLogFlush();
  }
}

BENCH_NOINLINE std::shared_ptr<service::IService> TrimFloor::Request(const char* key) {
  const std::unique_ptr<Entry>* found = table_.Find(key);
  // Any key other than the hot one gives null, because no other module is loaded.
  if (found == nullptr || found->get() != hotEntry_) return nullptr;  // no other module loaded
  Entry& entry = **found;
  std::lock_guard<std::mutex> lock(entry.mutex);
  if (!entry.service) {
    service::IService* raw = createService_();
    if (raw == nullptr) return nullptr;
    // The deleter captures this, so the floor must outlive every copy it hands out. The
    // destructor's reset destroys the service only once no copy remains.
    entry.service = std::shared_ptr<service::IService>(raw, [this](service::IService* made) {
      ZovuLogPrint("mgr", 4, "%s nick[%s] begin", "service::ServiceWrap::~ServiceWrap", nick_);
      destroyService_(made);
      ZovuLogPrint("mgr", 4, "%s nick[%s] end", "service::ServiceWrap::~ServiceWrap", nick_);
    });
  }
  return entry.service;
}

// ---- Raw loader ------------------------------------------------------------------------------

RawLoader::RawLoader(std::vector<std::string> paths) : paths_(std::move(paths)) {
  handles_.reserve(paths_.size());
}

RawLoader::~RawLoader() { FreeAll(); }

BENCH_NOINLINE std::size_t RawLoader::LoadAll() {
  std::size_t resolved = 0;
  for (const std::string& path : paths_) {
    service::os::LibraryHandle handle = service::os::LoadLibraryUtf8(path).value();
    // Each handle is kept even when the symbol is missing, so FreeAll releases every load. A
    // second LoadAll without FreeAll loads again and grows handles_.
    if (service::os::FindSymbol(handle, "GetServiceModuleInfo") != nullptr) ++resolved;
    handles_.push_back(handle);
  }
  return resolved;
}

void RawLoader::FreeAll() {
  for (service::os::LibraryHandle handle : handles_) service::os::FreeLibraryHandle(handle);
  handles_.clear();
}

bool LibraryMapped(const std::string& needle) {
  // This reads the Linux process map and matches the needle as a substring of each line. If the
  // file cannot be opened, getline fails at once and the result is false.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace bench
