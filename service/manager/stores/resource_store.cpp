// The store of module libraries that live until the manager goes.
#include "service/manager/stores/resource_store.h"

#include <utility>

#include "service/platform/hostlibs/log.h"

namespace service {

void ServiceResourceStoreImpl::AddModule(std::string name, os::LibraryHandle handle) {
  {
    MutexLock lock(mutex_);  // the entry's change alone; a doubled load is freed after
    os::LibraryHandle& entry = libraries_[std::move(name)];
    // Two shells that loaded one library at the same moment register the same handle
    // twice. The entry stands for one load only, so the other load is given back below;
    // otherwise the library would never be unloaded. Any other handle replaces the entry.
    if (handle == nullptr || entry != handle) {
      entry = handle;
      return;
    }
  }
  os::FreeLibraryHandle(handle);  // still loaded through the entry's own load
}

os::LibraryHandle ServiceResourceStoreImpl::FindModule(std::string name) {
  MutexLock lock(mutex_);  // the lookup alone
  auto found = libraries_.find(name);
  return found != libraries_.end() ? found->second : nullptr;
}

// The tear-down keeps its four lines, which log tooling knows: the service step has
// nothing left to release (every service goes with its shell, before the store), and
// each registered library is then given back once.
ServiceResourceStoreImpl::~ServiceResourceStoreImpl() {
  // Held through the tear-down: library unloads run under it, which is safe only because
  // no other thread can reach a store being destroyed.
  MutexLock lock(mutex_);
  SERVICE_LOG(kLogProgress, "release service begin");
  SERVICE_LOG(kLogProgress, "release service end");
  SERVICE_LOG(kLogProgress, "release plugin begin");
  for (auto& entry : libraries_) os::FreeLibraryHandle(entry.second);
  SERVICE_LOG(kLogProgress, "release plugin end");
}

}  // namespace service
