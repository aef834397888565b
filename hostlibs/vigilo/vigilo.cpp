// Stand-in for the host's resource monitor. Like a real monitor it keeps the set of live
// resources and counts the calls, in memory that stays bounded however long the host
// runs: a resource added and removed again leaves nothing behind. For the tests it also
// keeps a journal of the calls since the last reset, up to a fixed number of them; only
// a test resets it, so a host's process keeps no journal at all.
//
// The live set is split into shards by resource address, each with its own lock, so that
// threads reporting different resources at once do not queue behind one lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "call_gate.h"
#include "hostlib_test_api.h"

namespace {

struct Call {
  int call;
  int level;
  std::string name;
  void* resource;
};

// Enough for any test between two resets; a long-running host never fills more than this.
constexpr std::size_t kJournalLimit = 1u << 16;
constexpr unsigned kShardBits = 4;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;

// One part of the live set: the resources whose address falls here, with their names.
// The padding keeps the busy parts of two shards off a common cache line.
struct Shard {
  std::mutex mutex;
  std::unordered_map<void*, std::string> live;
  uint64_t added = 0;
  uint64_t removed = 0;
  char padding[64] = {};
};

struct Monitor {
  std::array<Shard, kShards> shards;
  std::atomic<uint64_t> created{0};
  std::atomic<uint64_t> destroyed{0};
  // Monitors created and not yet destroyed, counted always and never reset.
  std::atomic<int64_t> open{0};
  // Checked before anything is built or locked: with recording off a call costs next to
  // nothing.
  std::atomic<bool> on{true};

  std::mutex journalMutex;
  std::vector<Call> journal;
  // Set by the first reset: from then on calls are journaled until the journal holds
  // kJournalLimit of them. Checked before the journal's lock is taken.
  std::atomic<bool> journaling{false};

  static Shard& ShardOf(Monitor& monitor, const void* resource) {
    // Every bit of the address mixed into the top ones: threads allocate from heaps of
    // their own, at like offsets, so the low bits alone would often agree.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(resource));
    return monitor.shards[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
  }

  void Journal(int call, int level, const char* name, void* resource) {
    if (!journaling.load(std::memory_order_relaxed)) return;
    Call entry{call, level, name != nullptr ? name : "", resource};
    std::lock_guard<std::mutex> lock(journalMutex);
    if (journal.size() >= kJournalLimit) return;
    journal.push_back(std::move(entry));
    if (journal.size() >= kJournalLimit) journaling.store(false, std::memory_order_relaxed);
  }

  void Add(const char* name, void* resource) {
    if (!on.load(std::memory_order_relaxed)) return;
    {
      Shard& shard = ShardOf(*this, resource);
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.live[resource] = name != nullptr ? name : "";
      ++shard.added;
    }
    Journal(kVigiloAdd, 0, name, resource);
  }

  void Remove(const char* name, void* resource) {
    if (!on.load(std::memory_order_relaxed)) return;
    {
      Shard& shard = ShardOf(*this, resource);
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.live.erase(resource);
      ++shard.removed;
    }
    Journal(kVigiloRemove, 0, name, resource);
  }

  std::size_t LiveCount() {
    std::size_t count = 0;
    for (Shard& shard : shards) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      count += shard.live.size();
    }
    return count;
  }

  uint64_t Count(int call) {
    if (call == kVigiloCreate) return created.load();
    if (call == kVigiloDestroy) return destroyed.load();
    uint64_t count = 0;
    for (Shard& shard : shards) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      if (call == kVigiloAdd) count += shard.added;
      if (call == kVigiloRemove) count += shard.removed;
    }
    return count;
  }

  void Reset() {
    for (Shard& shard : shards) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.live.clear();
      shard.added = 0;
      shard.removed = 0;
    }
    created = 0;
    destroyed = 0;
    std::lock_guard<std::mutex> lock(journalMutex);
    journal.clear();
    journaling.store(true, std::memory_order_relaxed);
  }
};

Monitor& TheMonitor() {
  static Monitor* monitor = new Monitor();  // never destroyed: calls may come at unload
  return *monitor;
}

// Keeps CreateResMonitor, and with it a manager's construction, waiting while closed.
hostlib::CallGate& TheCreateGate() {
  static auto* gate = new hostlib::CallGate();
  return *gate;
}

}  // namespace

namespace vigilo {

HOSTLIB_API int CreateResMonitor(MonitorInfoLevel level) {
  Monitor& monitor = TheMonitor();
  monitor.open.fetch_add(1);
  if (monitor.on.load(std::memory_order_relaxed)) {
    monitor.created.fetch_add(1);
    monitor.Journal(kVigiloCreate, static_cast<int>(level), nullptr, nullptr);
  }
  TheCreateGate().Pass();
  return 0;
}

HOSTLIB_API int DestroyResMonitor() {
  Monitor& monitor = TheMonitor();
  monitor.open.fetch_sub(1);
  if (monitor.on.load(std::memory_order_relaxed)) {
    monitor.destroyed.fetch_add(1);
    monitor.Journal(kVigiloDestroy, 0, nullptr, nullptr);
  }
  return 0;
}

HOSTLIB_API int AddResource(const char* name, void* resource) {
  TheMonitor().Add(name, resource);
  return 0;
}

HOSTLIB_API int RemoveResource(const char* name, void* resource) {
  TheMonitor().Remove(name, resource);
  return 0;
}

}  // namespace vigilo

extern "C" {

HOSTLIB_API void VigiloTestReset() { TheMonitor().Reset(); }

HOSTLIB_API int VigiloTestCallCount() {
  Monitor& monitor = TheMonitor();
  std::lock_guard<std::mutex> lock(monitor.journalMutex);
  return static_cast<int>(monitor.journal.size());
}

HOSTLIB_API int VigiloTestGetCall(int index, int* call, int* level, char* name, int nameSize,
                                  void** resource) {
  Monitor& monitor = TheMonitor();
  std::lock_guard<std::mutex> lock(monitor.journalMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= monitor.journal.size()) return -1;
  const Call& entry = monitor.journal[static_cast<std::size_t>(index)];
  if (call != nullptr) *call = entry.call;
  if (level != nullptr) *level = entry.level;
  if (name != nullptr && nameSize > 0) {
    std::size_t n = entry.name.size() < static_cast<std::size_t>(nameSize - 1)
                        ? entry.name.size()
                        : static_cast<std::size_t>(nameSize - 1);
    std::memcpy(name, entry.name.data(), n);
    name[n] = '\0';
  }
  if (resource != nullptr) *resource = entry.resource;
  return 0;
}

HOSTLIB_API int VigiloTestLiveCount() { return static_cast<int>(TheMonitor().LiveCount()); }

HOSTLIB_API int64_t VigiloTestOpenMonitors() { return TheMonitor().open.load(); }

HOSTLIB_API int64_t VigiloTestCount(int call) {
  return static_cast<int64_t>(TheMonitor().Count(call));
}

HOSTLIB_API void VigiloTestRecord(int on) { TheMonitor().on = on != 0; }

HOSTLIB_API void VigiloTestHoldCreate(int on) { TheCreateGate().Close(on != 0); }

HOSTLIB_API int VigiloTestCreateWaiting() { return TheCreateGate().Waiting(); }

}  // extern "C"
