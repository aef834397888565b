// The sessions one guarded service has made and not yet destroyed.
#ifndef SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_
#define SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "service/locks/spin_lock.h"
#include "service_api.h"

namespace service {

// Records each session a guarded service made, so that only such a session, and only
// once per time it was made, can be destroyed through it; and keeps the wrap that made it
// alive while the record lasts, so that a wrap its shell lets go of in the meantime goes
// with the last of its sessions. Add, remove and count are all it offers: how the records
// are kept may change without touching the guarded service.
//
// Sessions are spread by address over a fixed number of shards, each a small spin lock
// over an open table of its own that grows as its sessions come and shrinks as they go,
// so the memory kept follows the sessions alive (an empty ledger keeps at most a minimal
// table per shard) and an add or a remove costs about the same with one live session as
// with a hundred thousand. Threads working on sessions of different shards never wait for
// each other; on one shard they wait for a few instructions (now and then for the shard's
// table to be moved to one twice or half as large), never for a module or a wrap's
// destruction: a reference to a wrap is never let go under a shard's lock. An allocation
// that fails refuses the session. One entry stands for every copy of one address made
// through one wrap (a module may hand out a pooled session each time): it counts the
// copies and holds one reference to their wrap; copies made through different wraps have
// entries of their own.
class SessionLedger {
 public:
  enum class Removed { kNotFound, kOne, kLast };

  SessionLedger() = default;
  ~SessionLedger() = default;
  SessionLedger(const SessionLedger&) = delete;
  SessionLedger& operator=(const SessionLedger&) = delete;

  // Records a session made through the wrap *wrap and takes that reference over (*wrap is
  // left empty). A module may hand out one session many times: it is then recorded as
  // many times. False, leaving *wrap as it was, for a null session and when the memory
  // for the record cannot be had.
  bool Add(ISession* session, std::shared_ptr<IService>* wrap);
  // Forgets one record of `session` and hands a reference to its wrap to *released, to be
  // let go by the caller: kNotFound when there is none (a session this service never
  // made, or one destroyed as often as it was made; of threads destroying one session at
  // once, as many find it as it has records), kLast when no record is left.
  Removed Remove(ISession* session, std::shared_ptr<IService>* released);
  // The number of records; read without waiting. A record counts from just before it is
  // written until just after it is forgotten, so a count of 0 misses none.
  int32_t Count() const { return count_.load(); }

  // The number of table entries allocated over all shards, for tests of the memory kept.
  std::size_t CapacityForTesting() const;

 private:
  // One address made through one wrap: how many times, and one reference to the wrap.
  // Key 0 marks a free entry.
  struct Entry {
    uintptr_t key = 0;
    uint32_t copies = 0;
    std::shared_ptr<IService> wrap;
  };

  // An open table (linear probing, entries moved back on removal, so no tombstones)
  // under its own lock, on a cache line of its own. Its capacity is 0 or a power of two;
  // at most half of the entries are in use.
  struct alignas(64) Shard {
    bool Add(uintptr_t key, std::size_t place, std::shared_ptr<IService>* wrap,
             std::shared_ptr<IService>* surplus) REQUIRES(lock);
    bool Remove(uintptr_t key, std::size_t place, std::shared_ptr<IService>* taken) REQUIRES(lock);
    // Moves every entry to a table of `capacity` entries; false, changing nothing, when
    // it cannot be allocated.
    bool Resize(uint32_t capacity) REQUIRES(lock);
    // Fills the hole at `hole` with the entries after it that belong before it.
    void Erase(std::size_t hole) REQUIRES(lock);

    mutable SpinLock lock;
    uint32_t used GUARDED_BY(lock) = 0;
    uint32_t capacity GUARDED_BY(lock) = 0;
    std::unique_ptr<Entry[]> entries GUARDED_BY(lock);
  };

  static constexpr std::size_t kShards = 16;

  std::atomic<int32_t> count_{0};
  Shard shards_[kShards];
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_
