// The one service manager of the process.
#ifndef SERVICE_MANAGER_SHELL_MGR_H_
#define SERVICE_MANAGER_SHELL_MGR_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hidden_window.h"
#include "host_bindings.h"
#include "os.h"
#include "resource_store.h"
#include "service_api.h"
#include "service_cfg.h"
#include "service_shell.h"
#include "shell_index.h"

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
  int Init(const char* moduleDirectory) override;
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
  void WaitForPreload();
  // Set by the last UnInit before its idle release; never cleared (a later Init makes a
  // new manager). From then on a guarded service whose last session ends lets its shell
  // release it, as the idle release would have.
  void MarkLastUnInit() { lastUnInit = true; }
  bool LastUnInitHappened() const { return lastUnInit.load(); }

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
  // shellIndex without stateMutex; before that it is made under stateMutex
  // (FindShellBeforeInit), so a request waits for an Init in progress.
  FoundShell FindShell(const char* guid);
  FoundShell FindShellBeforeInit(std::string_view key);
  // Every shell, copied under stateMutex, so that a walk calls into the shells (and so
  // into modules) without the mutex held.
  std::vector<std::shared_ptr<ServiceShell>> Shells();
  void StartPreloadOnce();
  std::string ModuleDirectory(const char* moduleDirectory) const;

  // Set, with release order, as the last step of Init: from then on shells and
  // shellIndex are read without stateMutex.
  std::atomic<bool> initialized{false};
  std::atomic<int64_t> refCount{0};
  std::recursive_mutex stateMutex;
  // Byte-wise order, for the walks; transparent, so a lookup makes no copy of the key.
  std::map<std::string, std::shared_ptr<ServiceShell>, std::less<>> shells;
  // The same shells by hash of their key, for requests; built as Init completes.
  ShellIndex shellIndex;
  std::unique_ptr<os::Thread> preloadTask;
  // Set once a preload has been launched: later requests for the GPU service need not
  // take stateMutex to find that out.
  std::atomic<bool> preloadLaunched{false};
  ServiceResourceStoreImpl resourceStore;
  IServiceCfgImpl cfg;
  hostlib::KvLogBindingPtr logLibrary;
  NativeWindowHandle nativeWindow = nullptr;
  std::atomic<bool> lastUnInit{false};
};

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_MGR_H_
