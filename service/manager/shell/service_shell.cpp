// STUB: replaced by the module shell implementation.
#include "service_shell.h"

namespace service {
std::shared_ptr<ServiceShell> CreateServiceShell(const char*, const char*, IServiceCfg*,
                                                 ServiceResourceStore*) {
  return nullptr;
}
}  // namespace service
