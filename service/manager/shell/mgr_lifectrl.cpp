// The exported entry points and the lifetime of the process-wide manager.
//
// Two counts are in play: g_serviceMgrInitCount counts the host's Init/UnInit pairs and
// decides when the last UnInit has come; the manager's own reference count keeps the
// object alive (one per outstanding Init, per live guarded service and per live session).
#include "mgr_lifectrl.h"

#include <atomic>
#include <mutex>

#include "log.h"
#include "mgr.h"

namespace service {

namespace {

// The current manager. Written under g_serviceMgrMutex; read without it only by
// ZOLServiceMrgAcqire, hence atomic.
std::atomic<ServiceMgr*> g_serviceMgr{nullptr};
std::atomic<int64_t> g_serviceMgrInitCount{0};
std::mutex g_serviceMgrMutex;

using LifetimeLock = std::lock_guard<std::mutex>;

}  // namespace

ServiceMgr* CreateServiceMgr() {
  auto* mgr = new ServiceMgr();
  mgr->AddRef();
  return mgr;
}

IServiceMgrEx* GetServiceMgrWithRef() {
  LifetimeLock lock(g_serviceMgrMutex);
  ServiceMgr* mgr = g_serviceMgr.load();
  if (mgr != nullptr && !mgr->TryAddRef()) return nullptr;
  return mgr;
}

int64_t ServiceMgrInitCount() { return g_serviceMgrInitCount.load(); }

void ForgetServiceMgr(ServiceMgr* mgr) {
  // Taking the mutex also waits for any GetServiceMgrWithRef that loaded the pointer
  // before it was cleared: it sees the count at zero and lets the manager be.
  LifetimeLock lock(g_serviceMgrMutex);
  ServiceMgr* expected = mgr;
  g_serviceMgr.compare_exchange_strong(expected, nullptr);
}

extern "C" SERVICE_MGR_API int ZOLServiceMrgInit() {
  SERVICE_LOG(kLogProgress, "%s~~~~~ begin", "service::ZOLServiceMrgInit");
  {
    // The count and the manager change together, so a second Init racing the first
    // always finds the manager and takes its reference.
    LifetimeLock lock(g_serviceMgrMutex);
    int64_t previous = g_serviceMgrInitCount.fetch_add(1);
    ServiceMgr* mgr = g_serviceMgr.load();
    if (previous == 0) {
      g_serviceMgr = CreateServiceMgr();
    } else if (previous > 0 && mgr != nullptr) {
      mgr->AddRef();
    } else {
      // No manager, or an Init that only makes up for an unmatched UnInit: a reference
      // taken now would be given back by no UnInit.
      SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logsrc::kLifectrl, 53);
    }
  }
  SERVICE_LOG(kLogProgress, "%s~~~~~ end", "service::ZOLServiceMrgInit");
  return 0;
}

extern "C" SERVICE_MGR_API int ZOLServiceMrgUnInit() {
  SERVICE_LOG(kLogProgress, "%s~~~~~ begin", "service::ZOLServiceMrgUnInit");
  ServiceMgr* destroyNow = nullptr;
  ServiceMgr* lastUnInit = nullptr;
  {
    LifetimeLock lock(g_serviceMgrMutex);
    const int64_t previous = g_serviceMgrInitCount.fetch_sub(1);
    ServiceMgr* mgr = g_serviceMgr.load();
    // Only an UnInit matched by an Init gives a reference back: one without a match
    // would take away a reference that a guarded service or a session still holds on
    // a manager that outlived the last UnInit.
    if (previous > 0 && mgr != nullptr) {
      if (mgr->DropRef()) {
        // Forgotten here, destroyed once the mutex is released: destruction waits for
        // the preload, whose guarded services ask for the manager under this mutex.
        g_serviceMgr = nullptr;
        destroyNow = mgr;
      }
    } else {
      SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logsrc::kLifectrl, 64);
    }
    if (previous == 1) {
      mgr = g_serviceMgr.load();  // null if it was destroyed just now
      if (mgr != nullptr && mgr->TryAddRef()) lastUnInit = mgr;  // held while shutting down
    }
  }
  if (destroyNow != nullptr) destroyNow->Destroy();
  if (lastUnInit != nullptr) {
    lastUnInit->WaitForPreload();
    lastUnInit->ReleaseIdleServices();
    lastUnInit->ReportAliveSessions();
    lastUnInit->Release();
  }
  SERVICE_LOG(kLogProgress, "%s~~~~~ end", "service::ZOLServiceMrgUnInit");
  return 0;
}

extern "C" SERVICE_MGR_API IServiceMgr* ZOLServiceMrgAcqire() {
  if (g_serviceMgrInitCount.load() > 0) return g_serviceMgr.load();
  return nullptr;
}

}  // namespace service
