// The one service manager of the process.
#ifndef SERVICE_MANAGER_CORE_MGR_H_
#define SERVICE_MANAGER_CORE_MGR_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/locks/mutex.h"
#include "service/manager/core/shell_index.h"
#include "service/manager/hosting/service_shell.h"
#include "service/manager/stores/resource_store.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/os/os.h"
#include "service/platform/window/hidden_window.h"
#include "service_api.h"

namespace service {

// Owns the map from service key to module shell, the configuration store, the store of
// loaded module libraries, the binding to the host's path/log library, the hidden window
// and the background preload. Created on the heap by CreateServiceMgr and destroyed by
// the Release that drops its last reference; nothing else deletes it.
class ServiceMgr final : public IServiceMgrEx {
 public:
  ServiceMgr();
  ServiceMgr(const ServiceMgr&) = delete;
  ServiceMgr& operator=(const ServiceMgr&) = delete;

  int Reserved1() override;
  int Init(const char* moduleDirectory) override EXCLUDES(stateMutex_);
  int Reserved3() override;
  int Reserved4() override;
  int Reserved5() override;
  int Reserved6() override;
  int Reserved7() override;
  std::shared_ptr<IService> GetService(const char* guid) override;
  std::shared_ptr<IServiceParam> GetServiceParam(const char* guid) override;
  IServiceCfg* GetServiceCfg() override;
  bool Reserved11() override;
  int64_t AddRef() override;
  int64_t Release() override;
  int ReportAliveSessions() override;
  int ReleaseIdleServices() override;

  // Adds a reference unless the count has already reached zero (the manager is then
  // being destroyed and must not be revived). True when a reference was added.
  bool TryAddRef();
  // Drops a reference without destroying: true when it was the last one, and the
  // caller must then call Destroy once it holds no lock that destruction may need.
  bool DropRef();
  // Logs around the destruction and frees the object. Only after DropRef gave true.
  void Destroy();
  // Waits until a running preload has walked every shell. The last UnInit calls it
  // before its idle release, so that services the walk makes are released with the
  // others instead of holding the manager alive through their own shells.
  void WaitForPreload() EXCLUDES(stateMutex_);
  // Set by the last UnInit before its idle release; never cleared (a later Init makes a
  // new manager). From then on a guarded service whose last session ends lets its shell
  // release it, as the idle release would have.
  void MarkLastUnInit() { lastUnInit_ = true; }
  bool LastUnInitHappened() const { return lastUnInit_.load(); }
  // Where `key` stands, for the status query: fills every field of *status (a whole
  // ServiceStatus) but `size`. Takes no lock that is held across module code: before
  // Init has completed the key counts as not requested, and after it the shells are
  // found without stateMutex_.
  void DescribeKey(std::string_view key, ServiceStatus* status);

 private:
  ~ServiceMgr() override;

  // The body of the background preload: asks every shell for its service.
  void PreloadServices();
  // Runs the preload, then gives back the reference its launch took: the manager may be
  // destroyed right there, on the preload thread.
  static int PreloadThreadEntry(void* self);
  // The shell registered under a key, and whether the key is GpuServiceGuid.
  struct FoundShell {
    ServiceShell* shell = nullptr;  // lives as long as the manager; null: no such key
    bool isGpuService = false;
  };
  // Once Init has completed the map no longer changes, and the lookup goes through
  // shellIndex_ without stateMutex_; before that it is made under stateMutex_
  // (FindShellBeforeInit), so a request waits for an Init in progress.
  FoundShell FindShell(const char* guid) EXCLUDES(stateMutex_);
  FoundShell FindShellBeforeInit(std::string_view key) EXCLUDES(stateMutex_);
  // Every shell, copied under stateMutex_, so that a walk calls into the shells (and so
  // into modules) without the mutex held.
  std::vector<std::shared_ptr<ServiceShell>> Shells() EXCLUDES(stateMutex_);
  void StartPreloadOnce() EXCLUDES(stateMutex_);
  std::string ModuleDirectory(const char* moduleDirectory) const;

  using ShellMap = std::map<std::string, std::shared_ptr<ServiceShell>, std::less<>>;
  // Once Init has set initialized_ (release), shells_ and shellIndex_ never change again
  // until the destructor: a reader that has seen initialized_ set (acquire) reads them
  // without stateMutex_. These two say so where it happens.
  const ShellMap& ShellsAfterInit() const NO_THREAD_SAFETY_ANALYSIS { return shells_; }
  const ShellIndex& IndexAfterInit() const NO_THREAD_SAFETY_ANALYSIS { return shellIndex_; }

  // Guards the shells while Init makes them, the preload's launch and its thread object.
  // Not recursive: nothing that runs under it comes back to the manager (no module code
  // runs under it; Init calls the host's logging, starts the probe and waits for the
  // hidden window's thread, none of which calls the manager).
  Mutex stateMutex_;
  // Set, with release order, as the last step of Init: from then on shells_ and
  // shellIndex_ are read without stateMutex_.
  std::atomic<bool> initialized_{false};
  std::atomic<int64_t> refCount_{0};
  // Byte-wise order, for the walks; transparent, so a lookup makes no copy of the key.
  ShellMap shells_ GUARDED_BY(stateMutex_);
  // The same shells by hash of their key, for requests; built as Init completes.
  ShellIndex shellIndex_ GUARDED_BY(stateMutex_);
  std::unique_ptr<os::Thread> preloadTask_ GUARDED_BY(stateMutex_);
  // Set once a preload has been launched: later requests for the GPU service need not
  // take stateMutex_ to find that out.
  std::atomic<bool> preloadLaunched_{false};
  ServiceResourceStoreImpl resourceStore_;
  IServiceCfgImpl cfg_;
  hostlib::KvLogBindingPtr logLibrary_;
  NativeWindowHandle nativeWindow_ GUARDED_BY(stateMutex_) = nullptr;
  std::atomic<bool> lastUnInit_{false};
};

}  // namespace service

#endif  // SERVICE_MANAGER_CORE_MGR_H_
