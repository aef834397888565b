// One shell per service key: finds or loads the module library on first use, describes
// it through its module record and hands out one cached guarded service.
#ifndef SERVICE_MANAGER_SHELL_SERVICE_SHELL_H_
#define SERVICE_MANAGER_SHELL_SERVICE_SHELL_H_

#include <memory>

#include "service_api.h"

namespace service {

class ServiceResourceStore;

class ServiceShell {
 public:
  virtual ~ServiceShell() = default;
  // The shell's guarded service, made on the first successful call; empty on failure.
  virtual std::shared_ptr<IService> GetService() = 0;
  // The module's parameter object, made on the first successful call; empty on failure.
  virtual std::shared_ptr<IServiceParam> GetServiceParam() = 0;
  // Has the cached guarded service log its live sessions, if it has any.
  virtual void ReportAliveSessions() = 0;
  // Drops the cached guarded service and wrap when no session is alive. Always true.
  virtual bool ReleaseIfIdle() = 0;
};

// A new shell for (module library path, service key); nothing is loaded yet. Empty, with
// position lines, when an argument is null.
std::shared_ptr<ServiceShell> CreateServiceShell(const char* libraryName, const char* guid,
                                                 IServiceCfg* cfg, ServiceResourceStore* store);

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_SERVICE_SHELL_H_
