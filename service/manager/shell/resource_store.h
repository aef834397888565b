// The store of resources released only when the whole manager goes: the module
// libraries that the shells loaded, and service references kept until tear-down.
#ifndef SERVICE_MANAGER_SHELL_RESOURCE_STORE_H_
#define SERVICE_MANAGER_SHELL_RESOURCE_STORE_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "os.h"
#include "service/locks/mutex.h"

namespace service {

class ServiceResourceStore {
 public:
  // Registers handle under name; an existing entry for the name gets the new handle.
  // The same handle registered again under the name is one more load of a library the
  // entry keeps loaded already: that load is given back at once.
  virtual void AddModule(std::string name, os::LibraryHandle handle) = 0;
  // Keeps one more reference to the object until tear-down.
  virtual void AddService(std::shared_ptr<void> service) = 0;
  // The handle registered under exactly that name, or null.
  virtual os::LibraryHandle FindModule(std::string name) = 0;

 protected:
  ~ServiceResourceStore() = default;  // destroyed only as the manager's field
};

class ServiceResourceStoreImpl final : public ServiceResourceStore {
 public:
  ServiceResourceStoreImpl() = default;
  // Releases the kept services first, then frees every registered library once.
  ~ServiceResourceStoreImpl();
  ServiceResourceStoreImpl(const ServiceResourceStoreImpl&) = delete;
  ServiceResourceStoreImpl& operator=(const ServiceResourceStoreImpl&) = delete;

  void AddModule(std::string name, os::LibraryHandle handle) override;
  void AddService(std::shared_ptr<void> service) override;
  os::LibraryHandle FindModule(std::string name) override;

 private:
  // Guards both lists. Held for their changes and lookups, and through the tear-down;
  // never across a library load, and a library is freed under it only at tear-down, when
  // no other thread can reach the store.
  Mutex mutex_;
  std::vector<std::shared_ptr<void>> services_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, os::LibraryHandle> libraries_ GUARDED_BY(mutex_);
};

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_RESOURCE_STORE_H_
