// The ledger of a guarded service's live sessions, kept without a lock.
#include "service/manager/hosting/session_ledger.h"

#include <cstddef>
#include <utility>

namespace service {

namespace {

// A slot's key: the session's address, or a mark. An empty slot never held a record; a
// busy one is being written or taken by one thread; a free one held a record once. Busy
// and free are the addresses of two objects of this library (writable, so that no linker
// folds them into one), which no module's session can have.
char g_busyMark;
char g_freeMark;
constexpr uintptr_t kEmpty = 0;

uintptr_t BusyKey() { return reinterpret_cast<uintptr_t>(&g_busyMark); }
uintptr_t FreeKey() { return reinterpret_cast<uintptr_t>(&g_freeMark); }

bool IsMark(uintptr_t key) { return key == kEmpty || key == BusyKey() || key == FreeKey(); }

// How far past its place a session may be recorded in one table; the first table's size
// and how much larger each added table is. Sizes are powers of two.
constexpr std::size_t kProbes = 8;
constexpr std::size_t kFirstTableSlots = 16;
constexpr std::size_t kGrowth = 4;

std::size_t PlaceOf(uintptr_t key) {
  // Allocations differ in their middle bits: mixed into the high half, which is taken.
  return static_cast<std::size_t>((static_cast<uint64_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 32);
}

}  // namespace

struct SessionLedger::Slot {
  // Claiming a slot (to busy) acquires, writing its next key releases: whoever holds
  // the slot busy owns `wrap` until it writes the next key.
  std::atomic<uintptr_t> key{kEmpty};
  std::shared_ptr<IService> wrap;
};

struct SessionLedger::Table {
  explicit Table(std::size_t size) : slots(new Slot[size]), mask(size - 1) {}
  Slot& At(std::size_t place) { return slots[place & mask]; }

  std::unique_ptr<Slot[]> slots;
  const std::size_t mask;
  std::atomic<Table*> next{nullptr};
};

SessionLedger::SessionLedger() : first_(std::make_unique<Table>(kFirstTableSlots)) {}

SessionLedger::~SessionLedger() {
  Table* table = first_->next.load();
  while (table != nullptr) {
    Table* next = table->next.load();
    delete table;
    table = next;
  }
}

SessionLedger::Table* SessionLedger::NextTable(Table* table) {
  Table* next = table->next.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  auto added = std::make_unique<Table>((table->mask + 1) * kGrowth);
  if (table->next.compare_exchange_strong(next, added.get(), std::memory_order_acq_rel)) {
    return added.release();
  }
  return next;  // another thread added one first: that one is used, this one goes
}

bool SessionLedger::Add(ISession* session, std::shared_ptr<IService>* wrap) {
  const auto key = reinterpret_cast<uintptr_t>(session);
  if (IsMark(key)) return false;
  count_.fetch_add(1);
  const std::size_t place = PlaceOf(key);
  // The first empty or free slot from the session's place on is claimed. A slot never
  // becomes empty again, so every slot before the one claimed stays in use or free.
  for (Table* table = first_.get();; table = NextTable(table)) {
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
      Slot& slot = table->At(place + probe);
      uintptr_t seen = slot.key.load(std::memory_order_relaxed);
      while (seen == kEmpty || seen == FreeKey()) {
        if (slot.key.compare_exchange_weak(seen, BusyKey(), std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
          slot.wrap = std::move(*wrap);
          slot.key.store(key, std::memory_order_release);
          return true;
        }
      }
    }
  }
}

SessionLedger::Removed SessionLedger::Remove(ISession* session,
                                             std::shared_ptr<IService>* released) {
  const auto key = reinterpret_cast<uintptr_t>(session);
  if (IsMark(key)) return Removed::kNotFound;
  const std::size_t place = PlaceOf(key);
  for (Table* table = first_.get(); table != nullptr;
       table = table->next.load(std::memory_order_acquire)) {
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
      Slot& slot = table->At(place + probe);
      uintptr_t seen = slot.key.load(std::memory_order_relaxed);
      if (seen == kEmpty) break;  // Add never went past an empty slot: not in this table
      if (seen != key) continue;
      // Of threads removing the same record only one claims it; the others go on.
      if (!slot.key.compare_exchange_strong(seen, BusyKey(), std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
        continue;
      }
      *released = std::move(slot.wrap);
      slot.key.store(FreeKey(), std::memory_order_release);
      return count_.fetch_sub(1) == 1 ? Removed::kLast : Removed::kOne;
    }
  }
  return Removed::kNotFound;
}

}  // namespace service
