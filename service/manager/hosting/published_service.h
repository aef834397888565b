// A shell's cached guarded service, readable without the shell's lock.
#ifndef SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_
#define SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <memory>

namespace service {

class safeService;

// What the shell has published is read with one atomic load and a weak-reference lock,
// between an increment and a decrement of a reader count, so threads that ask for a
// cached service never wait for each other or for the shell's lock. Each publication is
// a new, never changed record holding a weak reference to the service. A record that is
// replaced is retired, and freed once no reader can still hold it: readers count
// themselves on one of two sides, the publisher moves new readers to the other side as it
// retires records, and frees those retired before the previous move once the side the
// readers then left has emptied. When that side is not empty yet, its records wait for a
// later publication; only when kMostRetired records wait does the publisher wait for
// that side to empty, which no new reader enters and whose readers wait for nothing (a
// few atomic steps: they leave as soon as they run). So the records kept, and the old
// guarded services whose memory their weak references keep, are the current one and at
// most kMostRetired replaced ones, whatever the number of publications.
class PublishedService {
 public:
  PublishedService() = default;
  ~PublishedService();
  PublishedService(const PublishedService&) = delete;
  PublishedService& operator=(const PublishedService&) = delete;

  // The published service, or empty when none is published or it has gone meanwhile.
  std::shared_ptr<safeService> Get() const {
    const unsigned side = side_.load() & 1u;
    // Counted before the record is read, so the publisher that finds the count at 0
    // after retiring a record knows this reader will read a later one.
    readers_[side].fetch_add(1);
    const Record* record = current_.load();
    std::shared_ptr<safeService> service =
        record != nullptr ? record->service.lock() : std::shared_ptr<safeService>();
    readers_[side].fetch_sub(1, std::memory_order_release);
    return service;
  }

  // Publishes `service` (empty: none). Only one thread at a time may publish: the holder
  // of the shell's lock. When the record cannot be allocated nothing is published:
  // readers then find nothing and take the shell's lock.
  void Publish(const std::shared_ptr<safeService>& service);

  // The records retired and not yet freed.
  std::size_t RetiredForTesting() const { return retiredCount_; }

  static constexpr std::size_t kMostRetired = 16;

 private:
  struct Record {
    std::weak_ptr<safeService> service;
    Record* next = nullptr;  // in a list of retired records
  };

  // Frees the records retired before the readers last moved side, if every reader that
  // may hold one has left (or once they have, when too many records wait); then moves
  // the readers again.
  void Reclaim();
  // Frees a list of records; the number freed.
  static std::size_t FreeAll(Record* list);

  std::atomic<const Record*> current_{nullptr};
  std::atomic<unsigned> side_{0};
  mutable std::atomic<unsigned> readers_[2] = {{0}, {0}};
  // The publisher's alone: retired since the readers last moved, and retired before.
  Record* retired_ = nullptr;
  Record* draining_ = nullptr;
  std::size_t retiredCount_ = 0;  // on both lists
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_PUBLISHED_SERVICE_H_
