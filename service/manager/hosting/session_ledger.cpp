// The ledger of a guarded service's live sessions: sharded open tables under spin locks.
#include "service/manager/hosting/session_ledger.h"

#include <cstdint>
#include <new>
#include <utility>

namespace service {

namespace {

// The smallest table a shard that has had a session keeps: a shard starts with none.
constexpr uint32_t kMinCapacity = 4;

// Allocations differ in their middle bits: mixed into the high bits, which are taken,
// the top ones for the shard and the ones below for the place in its table.
uint64_t HashOf(uintptr_t key) { return (static_cast<uint64_t>(key) >> 4) * 0x9E3779B97F4A7C15ull; }
constexpr int kShardShift = 60;  // 16 shards
std::size_t ShardIndex(uint64_t hash) { return static_cast<std::size_t>(hash >> kShardShift); }
std::size_t PlaceOf(uint64_t hash) { return static_cast<std::size_t>(hash >> 24); }

}  // namespace

static_assert(std::size_t{1} << (64 - kShardShift) == 16, "one shard per value of the top bits");

bool SessionLedger::Shard::Add(uintptr_t key, std::size_t place, std::shared_ptr<IService>* wrap,
                               std::shared_ptr<IService>* surplus) {
  std::size_t mask = capacity - 1;
  if (capacity != 0) {
    for (std::size_t at = place & mask; entries[at].key != 0; at = (at + 1) & mask) {
      Entry& entry = entries[at];
      if (entry.key == key && entry.wrap == *wrap && entry.copies < UINT32_MAX) {
        // Another copy through the same wrap: the entry's reference stands for it, and
        // the caller lets this one go once the lock is let go.
        ++entry.copies;
        *surplus = std::move(*wrap);
        return true;
      }
    }
  }
  if ((used + 1) * 2 > capacity) {
    if (!Resize(capacity == 0 ? kMinCapacity : capacity * 2)) return false;
    mask = capacity - 1;
  }
  std::size_t at = place & mask;
  while (entries[at].key != 0) at = (at + 1) & mask;
  entries[at].key = key;
  entries[at].copies = 1;
  entries[at].wrap = std::move(*wrap);
  ++used;
  return true;
}

bool SessionLedger::Shard::Remove(uintptr_t key, std::size_t place,
                                  std::shared_ptr<IService>* taken) {
  if (capacity == 0) return false;
  const std::size_t mask = capacity - 1;
  for (std::size_t at = place & mask; entries[at].key != 0; at = (at + 1) & mask) {
    Entry& entry = entries[at];
    if (entry.key != key) continue;
    if (entry.copies > 1) {
      --entry.copies;
      *taken = entry.wrap;  // a reference more: never the last one let go here
      return true;
    }
    *taken = std::move(entry.wrap);
    Erase(at);
    --used;
    // Halved when at most an eighth is in use: far from the next growth, so a session
    // that comes and goes at the boundary does not resize each time. A table that cannot
    // be had now is tried again at the next removal.
    if (capacity > kMinCapacity && used * 8 <= capacity) Resize(capacity / 2);
    return true;
  }
  return false;
}

void SessionLedger::Shard::Erase(std::size_t hole) {
  const std::size_t mask = capacity - 1;
  for (std::size_t at = (hole + 1) & mask; entries[at].key != 0; at = (at + 1) & mask) {
    const std::size_t home = PlaceOf(HashOf(entries[at].key)) & mask;
    // The entry at `at` may fill the hole when its home is not between the hole
    // (exclusive) and itself (inclusive), going round the table.
    const bool homeBetween = hole < at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (homeBetween) continue;
    entries[hole] = std::move(entries[at]);
    hole = at;
  }
  entries[hole].key = 0;
  entries[hole].copies = 0;  // its wrap was moved on: empty
}

bool SessionLedger::Shard::Resize(uint32_t newCapacity) {
  std::unique_ptr<Entry[]> table(new (std::nothrow) Entry[newCapacity]);
  if (!table) return false;
  const std::size_t mask = newCapacity - 1;
  for (uint32_t i = 0; i < capacity; ++i) {
    Entry& entry = entries[i];
    if (entry.key == 0) continue;
    std::size_t at = PlaceOf(HashOf(entry.key)) & mask;
    while (table[at].key != 0) at = (at + 1) & mask;
    table[at] = std::move(entry);
  }
  // The old table goes here, holding only moved-from, empty references.
  entries = std::move(table);
  capacity = newCapacity;
  return true;
}

bool SessionLedger::Add(ISession* session, std::shared_ptr<IService>* wrap) {
  const auto key = reinterpret_cast<uintptr_t>(session);
  if (key == 0) return false;
  const uint64_t hash = HashOf(key);
  Shard& shard = shards_[ShardIndex(hash)];
  count_.fetch_add(1);
  std::shared_ptr<IService> surplus;  // let go after the lock, below
  bool added;
  {
    SpinLockHold hold(shard.lock);
    added = shard.Add(key, PlaceOf(hash), wrap, &surplus);
  }
  if (!added) count_.fetch_sub(1);
  return added;
}

SessionLedger::Removed SessionLedger::Remove(ISession* session,
                                             std::shared_ptr<IService>* released) {
  const auto key = reinterpret_cast<uintptr_t>(session);
  if (key == 0) return Removed::kNotFound;
  const uint64_t hash = HashOf(key);
  Shard& shard = shards_[ShardIndex(hash)];
  std::shared_ptr<IService> taken;
  bool found;
  {
    SpinLockHold hold(shard.lock);
    found = shard.Remove(key, PlaceOf(hash), &taken);
  }
  if (!found) return Removed::kNotFound;
  *released = std::move(taken);  // whatever *released held goes here, outside the lock
  return count_.fetch_sub(1) == 1 ? Removed::kLast : Removed::kOne;
}

std::size_t SessionLedger::CapacityForTesting() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    SpinLockHold hold(shard.lock);
    total += shard.capacity;
  }
  return total;
}

}  // namespace service
