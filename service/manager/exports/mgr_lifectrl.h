// The process-wide manager and its lifetime: the exported entry points live in
// mgr_lifectrl.cpp; these accessors serve the guarded services and the manager.
#ifndef SERVICE_MANAGER_EXPORTS_MGR_LIFECTRL_H_
#define SERVICE_MANAGER_EXPORTS_MGR_LIFECTRL_H_

#include <cstdint>

#include "service_api.h"

namespace service {

class ServiceMgr;

// Allocates a manager and takes its first reference.
ServiceMgr* CreateServiceMgr();
// The number of ZOLServiceMrgInit calls not yet matched by ZOLServiceMrgUnInit.
int64_t ServiceMgrInitCount();
// Called by a manager whose count has reached zero, before it is destroyed: forgets it
// as the current manager if it still is, and waits until no thread can still be looking
// at it through the current-manager pointer (a brief wait: that mutex is never held
// across a library load or a wait).
void ForgetServiceMgr(ServiceMgr* mgr);
// True while the calling thread is inside ZOLServiceMrgUnInit. Only there may a manager's
// destruction wait for other threads: anywhere else it may run under the platform's
// loader lock (a host's library dropping a service from its global destructors).
bool InsideTheExports();
// Calls visit(mgr, context) with the current manager while at least one ZOLServiceMrgInit
// is outstanding, holding the current-manager mutex meanwhile, so that the manager cannot
// be destroyed under it; false, without calling, when there is none. That mutex is never
// held across a library load or a wait: `visit` must only read atomics and take locks of
// that kind too (never one held across module code).
bool VisitCurrentServiceMgr(void (*visit)(ServiceMgr& mgr, void* context), void* context);

}  // namespace service

#endif  // SERVICE_MANAGER_EXPORTS_MGR_LIFECTRL_H_
