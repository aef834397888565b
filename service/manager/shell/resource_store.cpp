// STUB: replaced by the resource store implementation.
#include "resource_store.h"

namespace service {
ServiceResourceStoreImpl::~ServiceResourceStoreImpl() = default;
void ServiceResourceStoreImpl::AddModule(std::string, os::LibraryHandle) {}
void ServiceResourceStoreImpl::AddService(std::shared_ptr<void>) {}
os::LibraryHandle ServiceResourceStoreImpl::FindModule(std::string) { return nullptr; }
}  // namespace service
