// A shell's cached guarded service, readable without the shell's lock.
#include "service/manager/hosting/published_service.h"

#include "service/manager/hosting/safe_service_impl.h"

namespace service {

void PublishedService::Publish(const std::shared_ptr<safeService>& service) {
  const Record* record = nullptr;
  if (service) {
    records_.push_back(std::make_unique<const Record>(Record{service}));
    record = records_.back().get();
  }
  current_.store(record, std::memory_order_release);
}

}  // namespace service
