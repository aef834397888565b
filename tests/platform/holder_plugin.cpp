// A test-only host plugin: a library that keeps a guarded service in a global. Its global
// destructor, run while the library is unloaded (on Windows under the loader lock), drops
// what may be the manager's last reference.
#include <memory>

#include "service_api.h"

namespace {
std::shared_ptr<service::IService> g_kept;
}  // namespace

extern "C" SERVICE_DLL_EXPORT void HolderPluginKeep(
    const std::shared_ptr<service::IService>* service) {
  g_kept = *service;
}
