// The service manager: construction and destruction, reference counting, initialisation,
// service acquisition and the background preload.
#include "service/manager/core/mgr.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "service/manager/core/module_table.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/hostlibs/log.h"
#include "service/platform/probe/gpu_probe.h"
#include "service/platform/processor/processor_report.h"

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
  logLibrary_ = hostlib::BindKvLog();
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
    if (preloadTask_) preloadTask_->Join();
  }
  shellIndex_.Clear();  // it views the keys of shells_
  shells_.clear();
  if (nativeWindow_ != nullptr) {
    CloseHiddenNativeWindow(nativeWindow_);
    nativeWindow_ = nullptr;
  }
  vigilo::DestroyResMonitor();
  hostlib::UnbindKvLog(std::move(logLibrary_));
  // The members go now in reverse order: cfg_, then resourceStore_, which frees the
  // module libraries, then the preload's thread object (let go if still held) and the
  // empty map.
}

// ---- Reserved slots: a host that calls them gets a position line and a fixed value. ----

int ServiceMgr::Reserved1() {
  LogPosition(logpos::kMgrReserved1);
  return 0;
}

int ServiceMgr::Reserved3() {
  LogPosition(logpos::kMgrReserved3);
  return 0;
}

int ServiceMgr::Reserved4() {
  LogPosition(logpos::kMgrReserved4);
  return 0;
}

int ServiceMgr::Reserved5() {
  LogPosition(logpos::kMgrReserved5);
  return 0;
}

int ServiceMgr::Reserved6() {
  LogPosition(logpos::kMgrReserved6);
  return -1;
}

int ServiceMgr::Reserved7() {
  LogPosition(logpos::kMgrReserved7);
  return -1;
}

bool ServiceMgr::Reserved11() {
  LogPosition(logpos::kMgrReserved11);
  return true;
}

// ---- Reference counting -----------------------------------------------------------------

int64_t ServiceMgr::AddRef() { return refCount_.fetch_add(1); }

bool ServiceMgr::TryAddRef() {
  int64_t count = refCount_.load();
  while (count > 0) {
    if (refCount_.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

bool ServiceMgr::DropRef() { return refCount_.fetch_sub(1) == 1; }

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
// over. Neither holds stateMutex_ while it calls into the shells: dropping a service runs
// the module's destroyService, which may wait for a thread of the module that is asking
// this manager for a service at that moment.

std::vector<std::shared_ptr<ServiceShell>> ServiceMgr::Shells() {
  MutexLock lock(stateMutex_);  // the copy alone; the walk calls the shells after
  std::vector<std::shared_ptr<ServiceShell>> copy;
  copy.reserve(shells_.size());
  for (auto& entry : shells_) copy.push_back(entry.second);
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

IServiceCfg* ServiceMgr::GetServiceCfg() { return &cfg_; }

// ---- Initialisation ------------------------------------------------------------------------

std::string ServiceMgr::ModuleDirectory(const char* moduleDirectory) const {
  // An empty directory would put every module file at the file system's root: it means
  // the executable's directory, as null does.
  if (moduleDirectory != nullptr && *moduleDirectory != '\0') {
    return std::string(moduleDirectory) + "/";
  }
  // UTF-8, like every path; empty when it cannot be read.
  std::string path = os::ExecutablePath().value();
  std::string::size_type cut = path.rfind(os::kExecutableDirSeparator);
  if (cut != std::string::npos) path.erase(cut);
  return path + "/";
}

int ServiceMgr::Init(const char* moduleDirectory) {
  // The whole of Init, so that requests see no shell or all of them: the processor report,
  // the shells (no module is loaded), the probe's start and the hidden window run under it;
  // never a module's code, and nothing that calls back into the manager.
  MutexLock lock(stateMutex_);
  if (initialized_.load(std::memory_order_relaxed)) return 0;

  const ProcessorReport& report = QueryProcessorReport();
  SERVICE_LOG(kLogProgress, "[CPU] Model: %s", report.model.c_str());
  SERVICE_LOG(kLogProgress, "[CPU] Physical cores: %d", static_cast<int>(report.physicalCores));
  SERVICE_LOG(kLogProgress, "[CPU] Logical cores: %d", static_cast<int>(report.logicalCores));
  SERVICE_LOG(kLogProgress, "[CPU] SSE: %s  AVX: %s  AVX2: %s  NEON: %s  SVE: %s",
              YesNo(report.sse), YesNo(report.avx), YesNo(report.avx2), YesNo(report.neon),
              YesNo(report.sve));

  const std::string directory = ModuleDirectory(moduleDirectory);
  for (const ServiceModuleEntry& row : ServiceModuleTable) {
    if (shells_.count(std::string_view(row.guid)) != 0)
      continue;  // a repeated key: the first row wins
    const std::string path = directory + row.module + os::kModuleSuffix;
    std::shared_ptr<ServiceShell> shell =
        CreateServiceShell(path.c_str(), row.guid, &cfg_, &resourceStore_, this);
    if (!shell) {
      SERVICE_LOG(kLogFailure, "%s[%d] init guid[%s] failed", logpos::kMgrInitShellFailed.source,
                  logpos::kMgrInitShellFailed.number, row.guid);
      continue;
    }
    shells_.emplace(row.guid, std::move(shell));
  }

  if (cfg_.Get("NoGPUEncodeTest") == nullptr) StartGpuEncodeProbeFromCfg(&cfg_);

  nativeWindow_ = CreateHiddenNativeWindow();
  if (nativeWindow_ != nullptr) {
    cfg_.Insert("NativeWindow", FormatWindowHandle(nativeWindow_).c_str());
  }

  shellIndex_.Build(shells_);
  initialized_.store(true, std::memory_order_release);
  return 0;
}

// ---- Acquisition ---------------------------------------------------------------------------

inline ServiceMgr::FoundShell ServiceMgr::FindShell(const char* guid) {
  if (guid == nullptr) return FoundShell();  // asked as an unknown key, never looked up
  const std::string_view key(guid);
  if (!initialized_.load(std::memory_order_acquire)) return FindShellBeforeInit(key);
  const ShellIndex::Entry* found = IndexAfterInit().Find(key);
  return found != nullptr ? FoundShell{found->shell, found->isGpuService} : FoundShell();
}

ServiceMgr::FoundShell ServiceMgr::FindShellBeforeInit(std::string_view key) {
  MutexLock lock(stateMutex_);  // the lookup alone: it waits for an Init in progress
  auto found = shells_.find(key);
  if (found == shells_.end()) return FoundShell();
  return FoundShell{found->second.get(), found->first == GpuServiceGuid};
}

std::shared_ptr<IService> ServiceMgr::GetService(const char* guid) {
  const FoundShell found = FindShell(guid);
  if (found.shell == nullptr) {
    SERVICE_LOG(kLogFailure, "%s[%d] guid[%s]", logpos::kMgrUnknownKey.source,
                logpos::kMgrUnknownKey.number, guid != nullptr ? guid : "");
    return nullptr;
  }
  std::shared_ptr<IService> service = found.shell->GetService();
  if (service && found.isGpuService) StartPreloadOnce();
  return service;
}

std::shared_ptr<IServiceParam> ServiceMgr::GetServiceParam(const char* guid) {
  ServiceShell* shell = FindShell(guid).shell;
  if (shell == nullptr) {
    LogPosition(logpos::kMgrUnknownParamKey);
    return nullptr;
  }
  return shell->GetServiceParam();
}

void ServiceMgr::DescribeKey(std::string_view key, ServiceStatus* status) {
  // Before Init no key has a shell: not requested yet. After it, a key without one is not
  // in the table (or its shell could not be made, which Init logged).
  if (!initialized_.load(std::memory_order_acquire)) {
    status->state = static_cast<int32_t>(ServiceState::kNotRequested);
    return;
  }
  const ShellIndex::Entry* found = IndexAfterInit().Find(key);
  if (found == nullptr) {
    status->state = static_cast<int32_t>(ServiceState::kNotInTable);
    return;
  }
  found->shell->DescribeStatus(status);
}

// ---- Background preload ----------------------------------------------------------------------

void ServiceMgr::StartPreloadOnce() {
  if (preloadLaunched_.load(std::memory_order_acquire)) return;
  os::Error launchError;
  bool launchFailed = false;
  {
    // The test and the launch, one step for two requests at once; the walk itself runs on
    // its own thread and never takes it.
    MutexLock lock(stateMutex_);
    if (preloadTask_) return;
    // The walk holds a reference of its own from before its thread starts to the end of
    // the walk, so no destruction ever has to wait for it.
    if (!TryAddRef()) return;
    os::Result<std::unique_ptr<os::Thread>> launched =
        os::StartThread(&ServiceMgr::PreloadThreadEntry, this);
    launchFailed = !launched;
    launchError = launched.error();
    preloadTask_ = std::move(launched).value();
    preloadLaunched_.store(!launchFailed, std::memory_order_release);
  }
  if (launchFailed) {
    // No exception leaves the interface: the failure is logged, and the next successful
    // request for the GPU service tries the launch again.
    SERVICE_LOG(kLogFailure, "%s preload task could not be started reason[%s]",
                "service::ServiceMgr::GetService", launchError.Describe().c_str());
    Release();  // the caller's service holds another: this is never the last
  }
}

void ServiceMgr::WaitForPreload() {
  os::Thread* task = nullptr;
  {
    MutexLock lock(stateMutex_);  // the thread object's address alone, never the wait
    task = preloadTask_.get();
  }
  // Waited for without stateMutex_: a module that asks the manager for a service while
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
  // The walk goes on without COM as well: a module that needs it reports its own failure.
  static_cast<void>(os::InitializeComForThread());
  // The preload starts only after a request found a shell, so Init has completed: the map
  // does not change until the destructor, which cannot run while this walk holds its
  // reference.
  for (auto& entry : ShellsAfterInit()) {
    std::shared_ptr<ServiceShell> shell = entry.second;
    shell->GetService();
  }
}

}  // namespace service
