// One shell per service key: finds or loads the module library on first use, describes
// it through its module record and hands out one cached guarded service.
#ifndef SERVICE_MANAGER_HOSTING_SERVICE_SHELL_H_
#define SERVICE_MANAGER_HOSTING_SERVICE_SHELL_H_

#include <memory>

#include "service_api.h"

namespace service {

class ServiceMgr;
class ServiceResourceStore;

// The shell's lock serialises GetService and GetServiceParam and is held while they call
// into the module (library load, its entry, init, createService, createParam and the
// service's ApplyServiceParam). It is not recursive: a module that asks its own shell from
// there, on the same thread, for its parameter object or its service not made yet, is
// refused.
class ServiceShell {
 public:
  virtual ~ServiceShell() = default;
  // The shell's guarded service, made on the first successful call; empty on failure and
  // when called from under this shell's own lock on the same thread before it is made.
  virtual std::shared_ptr<IService> GetService() = 0;
  // The module's parameter object, made on the first successful call; empty on failure
  // and when called from under this shell's own lock on the same thread.
  virtual std::shared_ptr<IServiceParam> GetServiceParam() = 0;
  // Has the cached guarded service log its live sessions, if it has any.
  virtual void ReportAliveSessions() = 0;
  // Drops the cached guarded service and wrap when no session is alive. Called back from
  // under this shell's own lock on the same thread, it does its work at once, without
  // taking the lock again.
  virtual void ReleaseIfIdle() = 0;
  // ReleaseIfIdle for a release path, which may run under the platform's loader lock:
  // it never waits for the shell's lock. If another thread holds it (possibly across a
  // library load), that thread does the release as it lets the lock go.
  virtual void ReleaseIfIdleWithoutWaiting() = 0;
  // Where the shell's key stands, for the status query: fills every field of *status (a
  // whole ServiceStatus) but `size`. Any thread, any time while the shell lives; takes
  // only locks that are never held across module code, so it never waits for a module.
  virtual void DescribeStatus(ServiceStatus* status) = 0;
};

// A new shell for (module library path, service key) of the manager `owner`, on which
// its guarded services take their references; nothing is loaded yet. Empty, with
// position lines, when an argument is null.
std::shared_ptr<ServiceShell> CreateServiceShell(const char* libraryName, const char* guid,
                                                 IServiceCfg* cfg, ServiceResourceStore* store,
                                                 ServiceMgr* owner);

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SERVICE_SHELL_H_
