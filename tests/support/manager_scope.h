// A manager held for the length of a test, and its reference count.
#ifndef TESTS_SUPPORT_MANAGER_SCOPE_H_
#define TESTS_SUPPORT_MANAGER_SCOPE_H_

#include <cstdint>

#include "service/manager/core/mgr.h"
#include "service_api.h"

namespace testing_support {

// The manager's current reference count, read through its own AddRef/Release; -1 when
// there is no manager.
inline int64_t ManagerRefs() {
  auto* mgr = static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire());
  if (mgr == nullptr) return -1;
  int64_t before = mgr->AddRef();
  mgr->Release();
  return before;
}

// One ZOLServiceMrgInit for the length of a scope (UnInit at the end unless done early).
class ManagerScope {
 public:
  ManagerScope() { service::ZOLServiceMrgInit(); }
  ~ManagerScope() { UnInit(); }
  ManagerScope(const ManagerScope&) = delete;
  ManagerScope& operator=(const ManagerScope&) = delete;

  service::IServiceMgrEx* mgr() const {
    return static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire());
  }
  // The manager as the owner a shell or a guarded service is made for.
  service::ServiceMgr* owner() const { return static_cast<service::ServiceMgr*>(mgr()); }
  void UnInit() {
    if (active_) service::ZOLServiceMrgUnInit();
    active_ = false;
  }

 private:
  bool active_ = true;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MANAGER_SCOPE_H_
