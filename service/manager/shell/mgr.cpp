// The service manager: construction and destruction, reference counting, initialisation,
// service acquisition and the background preload.
#include "mgr.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "gpu_probe.h"
#include "host_bindings.h"
#include "log.h"
#include "mgr_lifectrl.h"
#include "module_table.h"
#include "processor_report.h"

namespace service {

namespace {

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

// The window handle as exactly 16 upper-case hexadecimal digits, zero-padded, no prefix.
std::string FormatWindowHandle(NativeWindowHandle window) {
  char text[256] = {};
  std::snprintf(text, sizeof text, "%016" PRIX64,
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window)));
  return text;
}

}  // namespace

ServiceMgr::ServiceMgr() {
  logLibrary = hostlib::BindKvLog();
  vigilo::CreateResMonitor(vigilo::MonitorInfoLevel(0));
}

// The last reference may go on a thread that holds the platform's loader lock (a host
// plugin's global dropped while the plugin is unloaded), and a thread that is ending needs
// that lock: so a destruction waits for no thread unless it runs inside the exports. The
// probe thread holds its own load of the host's library, and the preload held a manager
// reference for its whole walk, so neither needs this object once it may be destroyed.
ServiceMgr::~ServiceMgr() {
  if (InsideTheExports()) {
    gpuEncodeProbe.Join();
    // The walk is over; this only waits for the thread to end (never for itself).
    if (preloadTask) preloadTask->Join();
  }
  shellIndex.Clear();  // it views the keys of shells
  shells.clear();
  if (nativeWindow != nullptr) {
    CloseHiddenNativeWindow(nativeWindow);
    nativeWindow = nullptr;
  }
  vigilo::DestroyResMonitor();
  hostlib::UnbindKvLog(std::move(logLibrary));
  // The members go now in reverse order: cfg, then resourceStore, which frees the
  // module libraries, then the preload's thread object (let go if still held) and the
  // empty map.
}

// ---- Reserved slots: a host that calls them gets a position line and a fixed value. ----

int ServiceMgr::Reserved1() {
  LogPosition(logsrc::kMgr, 170);
  return 0;
}

int ServiceMgr::Reserved3() {
  LogPosition(logsrc::kMgr, 191);
  return 0;
}

int ServiceMgr::Reserved4() {
  LogPosition(logsrc::kMgr, 174);
  return 0;
}

int ServiceMgr::Reserved5() {
  LogPosition(logsrc::kMgr, 178);
  return 0;
}

int ServiceMgr::Reserved6() {
  LogPosition(logsrc::kMgr, 186);
  return -1;
}

int ServiceMgr::Reserved7() {
  LogPosition(logsrc::kMgr, 182);
  return -1;
}

bool ServiceMgr::Reserved11() {
  LogPosition(logsrc::kMgr, 199);
  return true;
}

// ---- Reference counting -----------------------------------------------------------------

int64_t ServiceMgr::AddRef() { return refCount.fetch_add(1); }

bool ServiceMgr::TryAddRef() {
  int64_t count = refCount.load();
  while (count > 0) {
    if (refCount.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

bool ServiceMgr::DropRef() { return refCount.fetch_sub(1) == 1; }

void ServiceMgr::Destroy() {
  SERVICE_LOG(kLogProgress, "ZOL Service Mrg uninit begin");
  delete this;
  SERVICE_LOG(kLogProgress, "ZOL Service Mrg uninit  end");
}

int64_t ServiceMgr::Release() {
  if (!DropRef()) return 1;
  ForgetServiceMgr(this);
  Destroy();
  return 0;
}

// ---- Tear-down helpers -------------------------------------------------------------------

// Both walks hold a reference of their own: dropping a cached service may drop the last
// reference a host left on the manager, and the manager must not be destroyed while it
// walks its own shells. It goes, if it must, once the walk and its copy of the shells are
// over. Neither holds stateMutex while it calls into the shells: dropping a service runs
// the module's destroyService, which may wait for a thread of the module that is asking
// this manager for a service at that moment.

std::vector<std::shared_ptr<ServiceShell>> ServiceMgr::Shells() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  std::vector<std::shared_ptr<ServiceShell>> copy;
  copy.reserve(shells.size());
  for (auto& entry : shells) copy.push_back(entry.second);
  return copy;
}

int ServiceMgr::ReportAliveSessions() {
  if (!TryAddRef()) return 0;
  {
    const std::vector<std::shared_ptr<ServiceShell>> walk = Shells();
    for (const auto& shell : walk) shell->ReportAliveSessions();
  }
  Release();
  return 0;
}

int ServiceMgr::ReleaseIdleServices() {
  if (!TryAddRef()) return 0;
  {
    const std::vector<std::shared_ptr<ServiceShell>> walk = Shells();
    // Two passes: services freed by the first may leave others idle for the second.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& shell : walk) shell->ReleaseIfIdle();
      ZovuLogFlush();
    }
  }
  Release();
  return 0;
}

IServiceCfg* ServiceMgr::GetServiceCfg() { return &cfg; }

// ---- Initialisation ------------------------------------------------------------------------

std::string ServiceMgr::ModuleDirectory(const char* moduleDirectory) const {
  // An empty directory would put every module file at the file system's root: it means
  // the executable's directory, as null does.
  if (moduleDirectory != nullptr && *moduleDirectory != '\0') {
    return std::string(moduleDirectory) + "/";
  }
  std::string path;
  os::ExecutablePath(&path);  // UTF-8, like every path; empty when it cannot be read
  std::string::size_type cut = path.rfind(os::kExecutableDirSeparator);
  if (cut != std::string::npos) path.erase(cut);
  return path + "/";
}

int ServiceMgr::Init(const char* moduleDirectory) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (initialized.load(std::memory_order_relaxed)) return 0;

  const ProcessorReport& report = QueryProcessorReport();
  SERVICE_LOG(kLogProgress, "[CPU] Model: %s", report.model.c_str());
  SERVICE_LOG(kLogProgress, "[CPU] Physical cores: %d", static_cast<int>(report.physicalCores));
  SERVICE_LOG(kLogProgress, "[CPU] Logical cores: %d", static_cast<int>(report.logicalCores));
  SERVICE_LOG(kLogProgress, "[CPU] SSE: %s  AVX: %s  AVX2: %s  NEON: %s  SVE: %s",
              YesNo(report.sse), YesNo(report.avx), YesNo(report.avx2), YesNo(report.neon),
              YesNo(report.sve));

  const std::string directory = ModuleDirectory(moduleDirectory);
  for (const ServiceModuleEntry& row : ServiceModuleTable) {
    if (shells.count(std::string_view(row.guid)) != 0) continue;  // a repeated key: the first row wins
    const std::string path = directory + row.module + os::kModuleSuffix;
    std::shared_ptr<ServiceShell> shell = CreateServiceShell(path.c_str(), row.guid, &cfg,
                                                             &resourceStore, this);
    if (!shell) {
      SERVICE_LOG(kLogFailure, "%s[%d] init guid[%s] failed", logsrc::kMgr, 347, row.guid);
      continue;
    }
    shells.emplace(row.guid, std::move(shell));
  }

  if (cfg.Get("NoGPUEncodeTest") == nullptr) StartGpuEncodeProbeFromCfg(&cfg);

  nativeWindow = CreateHiddenNativeWindow();
  if (nativeWindow != nullptr) {
    cfg.Insert("NativeWindow", FormatWindowHandle(nativeWindow).c_str());
  }

  shellIndex.Build(shells);
  initialized.store(true, std::memory_order_release);
  return 0;
}

// ---- Acquisition ---------------------------------------------------------------------------

inline ServiceMgr::FoundShell ServiceMgr::FindShell(const char* guid) {
  if (guid == nullptr) return FoundShell();  // asked as an unknown key, never looked up
  const std::string_view key(guid);
  if (!initialized.load(std::memory_order_acquire)) return FindShellBeforeInit(key);
  const ShellIndex::Entry* found = shellIndex.Find(key);
  return found != nullptr ? FoundShell{found->shell, found->isGpuService} : FoundShell();
}

ServiceMgr::FoundShell ServiceMgr::FindShellBeforeInit(std::string_view key) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  auto found = shells.find(key);
  if (found == shells.end()) return FoundShell();
  return FoundShell{found->second.get(), found->first == GpuServiceGuid};
}

std::shared_ptr<IService> ServiceMgr::GetService(const char* guid) {
  const FoundShell found = FindShell(guid);
  if (found.shell == nullptr) {
    SERVICE_LOG(kLogFailure, "%s[%d] guid[%s]", logsrc::kMgr, 279, guid != nullptr ? guid : "");
    return nullptr;
  }
  std::shared_ptr<IService> service = found.shell->GetService();
  if (service && found.isGpuService) StartPreloadOnce();
  return service;
}

std::shared_ptr<IServiceParam> ServiceMgr::GetServiceParam(const char* guid) {
  ServiceShell* shell = FindShell(guid).shell;
  if (shell == nullptr) {
    LogPosition(logsrc::kMgr, 297);
    return nullptr;
  }
  return shell->GetServiceParam();
}

// ---- Background preload ----------------------------------------------------------------------

void ServiceMgr::StartPreloadOnce() {
  if (preloadLaunched.load(std::memory_order_acquire)) return;
  bool launchFailed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (preloadTask) return;
    // The walk holds a reference of its own from before its thread starts to the end of
    // the walk, so no destruction ever has to wait for it.
    if (!TryAddRef()) return;
    preloadTask = os::Thread::Start(&ServiceMgr::PreloadThreadEntry, this);
    launchFailed = !preloadTask;
    preloadLaunched.store(!launchFailed, std::memory_order_release);
  }
  if (launchFailed) {
    // No exception leaves the interface: the failure is logged, and the next successful
    // request for the GPU service tries the launch again.
    SERVICE_LOG(kLogFailure, "%s preload task could not be started",
                "service::ServiceMgr::GetService");
    Release();  // the caller's service holds another: this is never the last
  }
}

void ServiceMgr::WaitForPreload() {
  os::Thread* task = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    task = preloadTask.get();
  }
  // Waited for without stateMutex: a module that asks the manager for a service while
  // the walk creates its own must not find the mutex held by this wait. The task stays
  // recorded (a preload runs at most once in a manager's life) and its object lives
  // until the destructor, which cannot run while the caller holds its reference.
  if (task != nullptr) task->Join();
}

int ServiceMgr::PreloadThreadEntry(void* self) {
  auto* mgr = static_cast<ServiceMgr*>(self);
  mgr->PreloadServices();
  mgr->Release();  // may destroy the manager here; nothing of it is touched afterwards
  return 0;
}

void ServiceMgr::PreloadServices() {
  os::InitializeComForThread();
  // shells does not change between the end of Init and the destructor, which cannot run
  // while this walk holds its reference; so it is read here without stateMutex.
  for (auto& entry : shells) {
    std::shared_ptr<ServiceShell> shell = entry.second;
    shell->GetService();
  }
}

}  // namespace service
