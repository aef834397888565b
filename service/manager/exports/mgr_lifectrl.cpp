// The exported entry points and the lifetime of the process-wide manager.
//
// Two counts are in play: g_serviceMgrInitCount counts the host's Init/UnInit pairs and
// decides when the last UnInit has come; the manager's own reference count keeps the
// object alive (one per outstanding Init, per live guarded service and per live session).
#include "service/manager/exports/mgr_lifectrl.h"

#include <atomic>

#include "service/locks/mutex.h"
#include "service/manager/core/mgr.h"
#include "service/platform/hostlibs/log.h"
#include "service/platform/probe/gpu_probe.h"

namespace service {

namespace {

// Guards only g_serviceMgr: held for a few instructions, never across a library load, a
// call into a module or a wait, because a manager's release may take it on a thread that
// holds the platform's loader lock.
Mutex g_serviceMgrMutex;
// Taken by Init and UnInit alone, never on a release path: it makes each one's count
// change and what follows from it (creating the manager, taking or dropping the entry
// points' reference) one step for the other Inits and UnInits. The manager's construction
// runs under it, loading the host's library; that is why no release path may take it.
Mutex g_entryMutex ACQUIRED_BEFORE(g_serviceMgrMutex);

// The current manager. Written under g_serviceMgrMutex; atomic for ZOLServiceMrgAcqire,
// which reads it without the mutex (UnlockedServiceMgr).
std::atomic<ServiceMgr*> g_serviceMgr GUARDED_BY(g_serviceMgrMutex){nullptr};
// Changed by Init and UnInit alone, under g_entryMutex; atomic for the readers that do not
// take it (UnlockedInitCount).
std::atomic<int64_t> g_serviceMgrInitCount GUARDED_BY(g_entryMutex){0};

// The two reads the exports make without a mutex: a host's ZOLServiceMrgAcqire and the
// guarded services' check for calls after the last UnInit must never wait for an Init or
// an UnInit in progress (which may be loading a library). Each value is read atomically;
// what a reader makes of it is explained where it is read.
ServiceMgr* UnlockedServiceMgr() NO_THREAD_SAFETY_ANALYSIS { return g_serviceMgr.load(); }
int64_t UnlockedInitCount() NO_THREAD_SAFETY_ANALYSIS { return g_serviceMgrInitCount.load(); }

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

int64_t ServiceMgrInitCount() { return UnlockedInitCount(); }

void ForgetServiceMgr(ServiceMgr* mgr) {
  MutexLock lock(g_serviceMgrMutex);  // the pointer's reset alone
  ServiceMgr* expected = mgr;
  g_serviceMgr.compare_exchange_strong(expected, nullptr);
}

bool InsideTheExports() { return t_exportDepth > 0; }

// Every destruction of the current manager first clears the pointer under this mutex
// (ZOLServiceMrgUnInit, or ForgetServiceMgr from the last Release), so the manager found
// here outlives the visit. No reference is taken: giving one back could make the visitor
// the one that destroys the manager, running module code.
bool VisitCurrentServiceMgr(void (*visit)(ServiceMgr& mgr, void* context), void* context) {
  MutexLock lock(g_serviceMgrMutex);  // the pointer, for the visit's brief reads alone
  ServiceMgr* mgr = g_serviceMgr.load();
  if (UnlockedInitCount() <= 0 || mgr == nullptr) return false;
  visit(*mgr, context);
  return true;
}

extern "C" SERVICE_MGR_API int ZOLServiceMrgInit() {
  SERVICE_LOG(kLogProgress, "%s~~~~~ begin", "service::ZOLServiceMrgInit");
  {
    // The count and the entry points' reference, one step for other Inits and UnInits; a
    // new manager's construction (a host library load) runs under it; never a module call.
    MutexLock entry(g_entryMutex);
    // Only Init and UnInit change the count, both under g_entryMutex: it holds still here.
    const int64_t previous = g_serviceMgrInitCount.load();
    if (previous == 0) {
      // Made without g_serviceMgrMutex: the construction loads the host's library.
      ServiceMgr* fresh = CreateServiceMgr();
      MutexLock lock(g_serviceMgrMutex);  // the pointer's write alone
      g_serviceMgr = fresh;
    } else {
      MutexLock lock(g_serviceMgrMutex);  // the pointer and a reference on it; nothing else
      ServiceMgr* mgr = g_serviceMgr.load();
      if (previous > 0 && mgr != nullptr) {
        mgr->AddRef();
      } else {
        // No manager, or an Init that only makes up for an unmatched UnInit: a reference
        // taken now would be given back by no UnInit.
        SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logpos::kLifectrlInitUnmatched.source,
                    logpos::kLifectrlInitUnmatched.number);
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
    // The count and the entry points' reference, one step for other Inits and UnInits;
    // the manager's destruction and its tear-down calls wait until both are let go.
    MutexLock entry(g_entryMutex);
    const int64_t previous = g_serviceMgrInitCount.fetch_sub(1);
    MutexLock lock(g_serviceMgrMutex);  // the pointer and its references; no destruction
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
      SERVICE_LOG(kLogFailure, "%s[%d] should not happen!", logpos::kLifectrlUnInitUnmatched.source,
                  logpos::kLifectrlUnInitUnmatched.number);
    }
    if (previous == 1) {
      mgr = g_serviceMgr.load();                 // null if it was destroyed just now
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

// A probe started by the host itself, outside any manager's life: it runs only while a
// manager's binding of the host's library is current.
extern "C" SERVICE_MGR_API bool ZolServiceHelpTestEncoder(const char* directory) {
  return StartGpuEncodeProbe(directory);
}

extern "C" SERVICE_MGR_API IServiceMgr* ZOLServiceMrgAcqire() {
  // Init counts only once the manager is in place, so a count above zero never comes with
  // an older manager or none.
  if (UnlockedInitCount() > 0) return UnlockedServiceMgr();
  return nullptr;
}

}  // namespace service
