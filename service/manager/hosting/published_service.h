// A shell's cached guarded service, readable without the shell's lock.
#ifndef SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_
#define SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_

#include <atomic>
#include <memory>
#include <vector>

namespace service {

class safeService;

// What the shell has published is read with one atomic load and a weak-reference lock,
// so threads that ask for a cached service never wait for each other or for the shell's
// lock. Each publication is a new, never changed record holding a weak reference to the
// service; a record that is replaced is kept until this object goes, so a reader that
// loaded it a moment before never reads freed memory. Records are made only when a
// service is made, so they are few.
class PublishedService {
 public:
  PublishedService() = default;
  PublishedService(const PublishedService&) = delete;
  PublishedService& operator=(const PublishedService&) = delete;

  // The published service, or empty when none is published or it has gone meanwhile.
  std::shared_ptr<safeService> Get() const {
    const Record* record = current_.load(std::memory_order_acquire);
    return record != nullptr ? record->service.lock() : nullptr;
  }

  // Publishes `service` (empty: none). Only one thread at a time may publish: the holder
  // of the shell's lock.
  void Publish(const std::shared_ptr<safeService>& service);

 private:
  struct Record {
    std::weak_ptr<safeService> service;
  };

  std::atomic<const Record*> current_{nullptr};
  std::vector<std::unique_ptr<const Record>> records_;  // every record ever published
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_
