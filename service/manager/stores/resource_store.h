// The store of the module libraries that the shells loaded, freed only when the whole
// manager goes.
#ifndef SERVICE_MANAGER_STORES_RESOURCE_STORE_H_
#define SERVICE_MANAGER_STORES_RESOURCE_STORE_H_

#include <string>
#include <unordered_map>

#include "service/locks/mutex.h"
#include "service/platform/os/os.h"

namespace service {

class ServiceResourceStore {
 public:
  // Registers handle under name; an existing entry for the name gets the new handle.
  // The same handle registered again under the name is one more load of a library the
  // entry keeps loaded already: that load is given back at once.
  virtual void AddModule(std::string name, os::LibraryHandle handle) = 0;
  // The handle registered under exactly that name, or null.
  virtual os::LibraryHandle FindModule(std::string name) = 0;

 protected:
  ~ServiceResourceStore() = default;  // destroyed only as the manager's field
};

class ServiceResourceStoreImpl final : public ServiceResourceStore {
 public:
  ServiceResourceStoreImpl() = default;
  // Frees every registered library once.
  ~ServiceResourceStoreImpl();
  ServiceResourceStoreImpl(const ServiceResourceStoreImpl&) = delete;
  ServiceResourceStoreImpl& operator=(const ServiceResourceStoreImpl&) = delete;

  void AddModule(std::string name, os::LibraryHandle handle) override;
  os::LibraryHandle FindModule(std::string name) override;

 private:
  // Guards the list. Held for its changes and lookups, and through the tear-down; never
  // across a library load, and a library is freed under it only at tear-down, when no
  // other thread can reach the store.
  Mutex mutex_;
  std::unordered_map<std::string, os::LibraryHandle> libraries_ GUARDED_BY(mutex_);
};

}  // namespace service

#endif  // SERVICE_MANAGER_STORES_RESOURCE_STORE_H_
