// A shell's cached guarded service, readable without the shell's lock.
#include "service/manager/hosting/published_service.h"

#include <new>
#include <thread>

#include "service/manager/hosting/safe_service_impl.h"

namespace service {

// Every step of a reader and of the publisher is sequentially consistent: a reader's
// count comes before its read of the record, and the publisher's unlinking of a record
// comes before its reading of the counts, in one order that both sides see.
//
// Why a record in draining_ is free to go when the side the readers left is empty: it
// was unlinked before the readers last moved, from side A to side B say. A reader that
// read it counted itself before that unlinking. If it counted on side A, the count of A
// read now (after the move) still holds it unless it has finished. If it counted on side
// B, it did so before the move, and the move only happened because B was found empty
// after that unlinking: it had finished by then.

PublishedService::~PublishedService() {
  // No reader is left: the shell that reads through this object is being destroyed.
  delete current_.load();
  FreeAll(retired_);
  FreeAll(draining_);
}

void PublishedService::Publish(const std::shared_ptr<safeService>& service) {
  Record* fresh = nullptr;
  if (service) fresh = new (std::nothrow) Record{service, nullptr};
  auto* old = const_cast<Record*>(current_.exchange(fresh));
  if (old != nullptr) {
    old->next = retired_;
    retired_ = old;
    ++retiredCount_;
  }
  Reclaim();
}

void PublishedService::Reclaim() {
  const unsigned side = side_.load() & 1u;
  std::atomic<unsigned>& earlier = readers_[side ^ 1u];
  if (earlier.load() != 0) {
    if (retiredCount_ < kMostRetired) return;  // a later publication frees them
    while (earlier.load() != 0) std::this_thread::yield();
  }
  retiredCount_ -= FreeAll(draining_);
  draining_ = retired_;
  retired_ = nullptr;
  side_.store(side ^ 1u);
}

std::size_t PublishedService::FreeAll(Record* list) {
  std::size_t freed = 0;
  while (list != nullptr) {
    Record* next = list->next;
    delete list;
    list = next;
    ++freed;
  }
  return freed;
}

}  // namespace service
