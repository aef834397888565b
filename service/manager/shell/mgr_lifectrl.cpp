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
// Guards only g_serviceMgr: held for a few instructions, never across a library load, a
// call into a module or a wait, because a manager's release may take it on a thread that
// holds the platform's loader lock.
std::mutex g_serviceMgrMutex;
// Taken by Init and UnInit alone, never on a release path: it makes each one's count
// change and what follows from it (creating the manager, taking or dropping the entry
// points' reference) one step for the other Inits and UnInits. The manager's construction
// runs under it, loading the host's library; that is why no release path may take it.
std::mutex g_entryMutex;

using LifetimeLock = std::lock_guard<std::mutex>;

// Marks the calling thread as inside ZOLServiceMrgUnInit for the life of the object.
thread_local int t_exportDepth = 0;
class ExportScope {
 public:
  ExportScope() { ++t_exportDepth; }
  ~ExportScope() { --t_exportDepth; }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
};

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

bool InsideTheExports() { return t_exportDepth > 0; }

extern "C" SERVICE_MGR_API int ZOLServiceMrgInit() {
  SERVICE_LOG(kLogProgress, "%s~~~~~ begin", "service::ZOLServiceMrgInit");
  {
    std::lock_guard<std::mutex> entry(g_entryMutex);
    // Only Init and UnInit change the count, both under g_entryMutex: it holds still here.
    const int64_t previous = g_serviceMgrInitCount.load();
    if (previous == 0) {
      // Made without g_serviceMgrMutex: the construction loads the host's library.
      ServiceMgr* fresh = CreateServiceMgr();
      LifetimeLock lock(g_serviceMgrMutex);
      g_serviceMgr = fresh;
    } else {
      LifetimeLock lock(g_serviceMgrMutex);
      ServiceMgr* mgr = g_serviceMgr.load();
      if (previous > 0 && mgr != nullptr) {
        mgr->AddRef();
      } else {
        // No manager, or an Init that only makes up for an unmatched UnInit: a reference
        // taken now would be given back by no UnInit.
        SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logsrc::kLifectrl, 53);
      }
    }
    // Counted once the manager is in place, so ZOLServiceMrgAcqire, which reads the count
    // and then the pointer without a lock, never answers an older manager or none.
    g_serviceMgrInitCount.fetch_add(1);
  }
  SERVICE_LOG(kLogProgress, "%s~~~~~ end", "service::ZOLServiceMrgInit");
  return 0;
}

extern "C" SERVICE_MGR_API int ZOLServiceMrgUnInit() {
  ExportScope inside;
  SERVICE_LOG(kLogProgress, "%s~~~~~ begin", "service::ZOLServiceMrgUnInit");
  ServiceMgr* destroyNow = nullptr;
  ServiceMgr* lastUnInit = nullptr;
  {
    std::lock_guard<std::mutex> entry(g_entryMutex);
    const int64_t previous = g_serviceMgrInitCount.fetch_sub(1);
    LifetimeLock lock(g_serviceMgrMutex);
    ServiceMgr* mgr = g_serviceMgr.load();
    // Only an UnInit matched by an Init gives a reference back: one without a match
    // would take away a reference that a guarded service or a session still holds on
    // a manager that outlived the last UnInit.
    if (previous > 0 && mgr != nullptr) {
      if (mgr->DropRef()) {
        // Forgotten here, destroyed once the mutexes are released.
        g_serviceMgr = nullptr;
        destroyNow = mgr;
      }
    } else {
      SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logsrc::kLifectrl, 64);
    }
    if (previous == 1) {
      mgr = g_serviceMgr.load();  // null if it was destroyed just now
      if (mgr != nullptr && mgr->TryAddRef()) {  // held while shutting down
        mgr->MarkLastUnInit();
        lastUnInit = mgr;
      }
    }
  }
  // The manager's work runs with neither mutex held: it calls into modules and waits
  // for the preload.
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
