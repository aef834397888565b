#include "bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>

#include "hidden_window.h"
#include "host_bindings.h"
#include "host_libs.h"
#include "hostlib_test_api.h"
#include "module_table.h"
#include "processor_report.h"
#include "service_guids.h"

#if defined(__GNUC__)
#define BENCH_NOINLINE __attribute__((noinline))
#else
#define BENCH_NOINLINE
#endif

namespace bench {

void PrepareProcess() {
#if !defined(_WIN32)
  // tessel opens its output on the first line: decide before anything logs.
  setenv("TESSEL_LOG_FILE", "none", 0);
#endif
  VigiloTestRecord(0);
}

std::string ModulesDir() { return std::string(SERVICEMGR_BENCH_BIN_DIR) + "/modules"; }

std::string ModulePath(const std::string& baseName) {
  return ModulesDir() + "/" + baseName + service::os::kModuleSuffix;
}

std::vector<std::string> ModuleBaseNames() {
  std::vector<std::string> names;
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (std::find(names.begin(), names.end(), row.module) == names.end()) {
      names.emplace_back(row.module);
    }
  }
  return names;
}

std::vector<const char*> ServiceKeys() {
  std::vector<const char*> keys;
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    bool seen = false;
    for (const char* key : keys) seen = seen || std::strcmp(key, row.guid) == 0;
    if (!seen) keys.push_back(row.guid);
  }
  return keys;
}

const char* HotServiceKey() { return service::PlaybackServiceGuid; }
const char* HotModuleBaseName() { return "svcplayback"; }

ManagerScope::ManagerScope() {
  service::ZOLServiceMrgInit();
  mgr_ = static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire());
  if (mgr_ != nullptr) {
    mgr_->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr_->Init(ModulesDir().c_str());
  }
}

ManagerScope::~ManagerScope() { service::ZOLServiceMrgUnInit(); }

// ---- GetService floor ----------------------------------------------------------------------

namespace {

// A service object that does nothing: the floor stores shared pointers to these.
class NullService final : public service::IService {
 public:
  const char* GetNick() override { return "null"; }
  bool ApplyServiceParam(service::IServiceParam*) override { return false; }
  service::ISession* CreateSession(void*) override { return nullptr; }
  int32_t DestroySession(service::ISession*) override { return -1; }
  std::shared_ptr<service::ISession> CreateSessionShared(void*) override { return nullptr; }
  int32_t QueryValue(intptr_t, int32_t*) override { return 0; }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return 0; }
  int32_t DestroySessionShared(std::shared_ptr<service::ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }
};

}  // namespace

FloorRegistry::FloorRegistry() {
  for (const char* key : ServiceKeys()) services_[key] = std::make_shared<NullService>();
}

BENCH_NOINLINE std::shared_ptr<service::IService> FloorRegistry::Get(const char* key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = services_.find(key);
  if (found == services_.end()) return nullptr;
  return found->second;
}

// ---- Direct service -------------------------------------------------------------------------

DirectService::DirectService() {
  library_ = service::os::LoadLibraryUtf8(ModulePath(HotModuleBaseName())).handle;
  auto info = reinterpret_cast<service::GetServiceModuleInfoFn>(
      service::os::FindSymbol(library_, "GetServiceModuleInfo"));
  if (info == nullptr) return;
  const service::ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  info(&records, &count);
  for (uint32_t i = 0; records != nullptr && i < count; ++i) {
    const service::ServiceModuleInfo& record = records[i];
    if (record.guid == nullptr || std::strcmp(record.guid, HotServiceKey()) != 0) continue;
    if (record.createService == nullptr || record.destroyService == nullptr) return;
    raw_ = record.createService();
    destroy_ = record.destroyService;
    return;
  }
}

DirectService::~DirectService() {
  if (raw_ != nullptr) destroy_(raw_);
  service::os::FreeLibraryHandle(library_);
}

BENCH_NOINLINE int32_t DirectService::RoundTrip() {
  service::ISession* session = raw_->CreateSession(nullptr);
  return raw_->DestroySession(session);
}

// ---- Configuration store floor --------------------------------------------------------------

CfgKeys::CfgKeys() {
  narrow.reserve(kCount);
  wide.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    // 22 characters: longer than the standard strings' inline buffer, like most real keys.
    char text[32];
    std::snprintf(text, sizeof text, "bench.setting.key.%04u", static_cast<unsigned>(i));
    narrow.emplace_back(text);
    wide.emplace_back(narrow.back().begin(), narrow.back().end());
  }
  order.resize(kCount);
  for (std::size_t i = 0; i < kCount; ++i) order[i] = i;
  std::mt19937 random(12345);
  std::shuffle(order.begin(), order.end(), random);
}

FloorStore::FloorStore(const CfgKeys& keys) {
  for (std::size_t i = 0; i < keys.narrow.size(); ++i) {
    narrow_.emplace(keys.narrow[i], "value");
    wide_.emplace(keys.wide[i], L"value");
  }
}

BENCH_NOINLINE const char* FloorStore::Get(const char* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = narrow_.find(key);
  return found != narrow_.end() ? found->second.c_str() : nullptr;
}

BENCH_NOINLINE const wchar_t* FloorStore::Get(const wchar_t* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = wide_.find(key);
  return found != wide_.end() ? found->second.c_str() : nullptr;
}

BENCH_NOINLINE bool FloorStore::Insert(const char* key, const char* value) {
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

// The state one shell holds, allocated and kept the same way.
struct DirectManager::Shell {
  std::string nick = "none";
  std::string libraryName;
  void* moduleInfo = nullptr;
  std::string guid;
  void* cfg = nullptr;
  std::shared_ptr<void> wrap;
  std::shared_ptr<void> guarded;
  std::mutex paramMutex;
  std::shared_ptr<void> param;
  std::mutex mutex;
  void* entries[4] = {};
  bool described = false;
  void* store = nullptr;
};

namespace {
const char* YesNo(bool value) { return value ? "Yes" : "No"; }
}  // namespace

BENCH_NOINLINE DirectManager::DirectManager() {
  // The entry point's bracket lines, the host library binding and the monitor start.
  ZovuLogPrint("mgr", 4, "%s~~~~~ begin", "service::ZOLServiceMrgInit");
  logLibrary_ = service::hostlib::BindKvLog();
  vigilo::CreateResMonitor(vigilo::MonitorInfoLevel(0));
  ZovuLogPrint("mgr", 4, "%s~~~~~ end", "service::ZOLServiceMrgInit");
  // The host's probe switch, logged as every narrow insert is.
  ZovuLogPrint("mgr", 4, "%s key[%s] value[%s]", "service::IServiceCfgImpl::Insert",
               "NoGPUEncodeTest", "");
  std::lock_guard<std::mutex> lock(cfgMutex_);
  cfg_.emplace("NoGPUEncodeTest", "");
}

BENCH_NOINLINE void DirectManager::Init(const char* moduleDirectory) {
  service::ProcessorReport report = service::QueryProcessorReport();
  ZovuLogPrint("mgr", 4, "[CPU] Model: %s", report.model.c_str());
  ZovuLogPrint("mgr", 4, "[CPU] Physical cores: %d", static_cast<int>(report.physicalCores));
  ZovuLogPrint("mgr", 4, "[CPU] Logical cores: %d", static_cast<int>(report.logicalCores));
  ZovuLogPrint("mgr", 4, "[CPU] SSE: %s  AVX: %s  AVX2: %s  NEON: %s  SVE: %s",
               YesNo(report.sse), YesNo(report.avx), YesNo(report.avx2), YesNo(report.neon),
               YesNo(report.sve));
  const std::string directory = std::string(moduleDirectory) + "/";
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (shells_.count(row.guid) != 0) continue;
    auto shell = std::make_shared<Shell>();
    shell->libraryName = directory + row.module + service::os::kModuleSuffix;
    shell->guid = row.guid;
    shells_.emplace(row.guid, std::move(shell));
  }
  bool probeOff = false;
  {
    std::lock_guard<std::mutex> lock(cfgMutex_);
    probeOff = cfg_.count("NoGPUEncodeTest") != 0;
  }
  if (!probeOff) std::abort();  // the benchmarks always switch the probe off
  service::NativeWindowHandle window = service::CreateHiddenNativeWindow();
  if (window != nullptr) service::CloseHiddenNativeWindow(window);
}

BENCH_NOINLINE DirectManager::~DirectManager() {
  ZovuLogPrint("mgr", 4, "%s~~~~~ begin", "service::ZOLServiceMrgUnInit");
  ZovuLogFlush();  // the idle release's two passes, nothing to release
  ZovuLogFlush();
  ZovuLogPrint("mgr", 4, "ZOL Service Mrg uninit begin");
  for (auto& entry : shells_) {
    ZovuLogPrint("mgr", 4, "%s nick[%s][%s] released ok.",
                 "service::ServiceShellImpl::~ServiceShellImpl", entry.second->nick.c_str(),
                 entry.second->libraryName.c_str());
  }
  shells_.clear();
  vigilo::DestroyResMonitor();
  service::hostlib::UnbindKvLog(std::move(logLibrary_));
  ZovuLogPrint("mgr", 4, "release service begin");
  ZovuLogPrint("mgr", 4, "release service end");
  ZovuLogPrint("mgr", 4, "release plugin begin");
  ZovuLogPrint("mgr", 4, "release plugin end");
  ZovuLogPrint("mgr", 4, "ZOL Service Mrg uninit  end");
  ZovuLogPrint("mgr", 4, "%s~~~~~ end", "service::ZOLServiceMrgUnInit");
}

// ---- Raw loader ------------------------------------------------------------------------------

RawLoader::RawLoader(std::vector<std::string> paths) : paths_(std::move(paths)) {
  handles_.reserve(paths_.size());
}

RawLoader::~RawLoader() { FreeAll(); }

BENCH_NOINLINE std::size_t RawLoader::LoadAll() {
  std::size_t resolved = 0;
  for (const std::string& path : paths_) {
    service::os::LibraryHandle handle = service::os::LoadLibraryUtf8(path).handle;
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
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace bench
