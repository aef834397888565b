// The shell's published service: read without a lock while the holder of the shell's
// lock publishes, and the records of services it has let go freed again.
#include "service/manager/hosting/published_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "service/manager/hosting/safe_service_impl.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

// Counts the allocations it has made and not yet given back.
template <typename T>
struct CountingAllocator {
  using value_type = T;
  explicit CountingAllocator(std::atomic<int>* counter) : live(counter) {}
  template <typename U>
  CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}  // NOLINT
  T* allocate(std::size_t n) {
    T* memory = std::allocator<T>().allocate(n);
    live->fetch_add(1);
    return memory;
  }
  void deallocate(T* memory, std::size_t n) {
    live->fetch_sub(1);
    std::allocator<T>().deallocate(memory, n);
  }
  template <typename U>
  bool operator==(const CountingAllocator<U>& other) const {
    return live == other.live;
  }
  template <typename U>
  bool operator!=(const CountingAllocator<U>& other) const {
    return live != other.live;
  }
  std::atomic<int>* live;
};

// A guarded service in one allocation with its count, as the shell makes it, counted.
std::shared_ptr<safeService> CountedService(std::atomic<int>* live) {
  return std::allocate_shared<safeService>(CountingAllocator<safeService>(live),
                                           safeService::Token{}, std::shared_ptr<IService>(),
                                           "counted");
}

// A host that trims and asks again, many times: each cycle publishes a new service and
// withdraws it. The memory of the services let go is given back, not kept by the
// records that once published them.
TEST(PublishedService, TrimAndRequestCyclesKeepNoOldService) {
  constexpr int kCycles = 1000;
  std::atomic<int> live{0};
  PublishedService published;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    std::shared_ptr<safeService> service = CountedService(&live);
    published.Publish(service);
    ASSERT_EQ(published.Get(), service);
    published.Publish(nullptr);  // the shell lets it go
    ASSERT_EQ(published.Get(), nullptr);
  }
  EXPECT_LE(live.load(), 2);
}

// Readers on other threads all along: each finds a service published at the time or
// nothing, and every record they may still hold is freed only after they are done (the
// sanitizers see a record freed too early); the records kept stay few.
TEST(PublishedService, ReadersRacingThePublisher) {
  constexpr int kReaders = 3;
  constexpr int kCycles = 5000;
  std::atomic<int> live{0};
  PublishedService published;
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::shared_ptr<safeService> service = published.Get();
        if (service && service->GetSessionCount() == 0) found.fetch_add(1);
      }
    });
  }
  std::size_t mostRetired = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    std::shared_ptr<safeService> service = CountedService(&live);
    published.Publish(service);
    published.Publish(nullptr);
    mostRetired = std::max(mostRetired, published.RetiredForTesting());
  }
  {
    std::shared_ptr<safeService> last = CountedService(&live);
    published.Publish(last);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return found.load() > 0; }));
    done = true;
    for (std::thread& reader : readers) reader.join();
    published.Publish(nullptr);
  }
  published.Publish(nullptr);
  EXPECT_EQ(published.RetiredForTesting(), 0u);
  EXPECT_EQ(live.load(), 0);
  // Readers hold records back a little, never many.
  EXPECT_LE(mostRetired, PublishedService::kMostRetired);
}

}  // namespace
}  // namespace service
