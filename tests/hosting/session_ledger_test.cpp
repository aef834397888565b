// The ledger of a guarded service's sessions: each record found once, the wrap kept by
// the records, and threads that add and remove at once, the same session included.
#include "service/manager/hosting/session_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "service_api.h"

namespace service {
namespace {

using Removed = SessionLedger::Removed;

// Stands for a module's service object: only its reference count is looked at.
struct Wrap final : IService {
  const char* GetNick() override { return "wrap"; }
  bool ApplyServiceParam(IServiceParam*) override { return false; }
  ISession* CreateSession(void*) override { return nullptr; }
  int32_t DestroySession(ISession*) override { return -1; }
  std::shared_ptr<ISession> CreateSessionShared(void*) override { return nullptr; }
  int32_t QueryValue(intptr_t, int32_t*) override { return 0; }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return 0; }
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }
};

// Distinct session addresses, as a module's allocations give them.
std::vector<std::unique_ptr<char>> MakeSessions(std::size_t count) {
  std::vector<std::unique_ptr<char>> sessions;
  for (std::size_t i = 0; i < count; ++i) sessions.push_back(std::make_unique<char>());
  return sessions;
}

ISession* AsSession(const std::unique_ptr<char>& memory) {
  return reinterpret_cast<ISession*>(memory.get());
}

// Records `session` with a reference of its own to `wrap`, as a guarded service does.
bool Record(SessionLedger* ledger, ISession* session, const std::shared_ptr<Wrap>& wrap) {
  std::shared_ptr<IService> reference = wrap;
  return ledger->Add(session, &reference) && reference == nullptr;
}

TEST(SessionLedger, EachRecordIsFoundOnceAndTheLastIsSaidSo) {
  auto wrap = std::make_shared<Wrap>();
  auto memory = MakeSessions(3);
  SessionLedger ledger;
  ASSERT_TRUE(Record(&ledger, AsSession(memory[0]), wrap));
  ASSERT_TRUE(Record(&ledger, AsSession(memory[1]), wrap));
  EXPECT_EQ(ledger.Count(), 2);

  std::shared_ptr<IService> released;
  // A session it never recorded, and a null one: not found, nothing handed out.
  EXPECT_EQ(ledger.Remove(AsSession(memory[2]), &released), Removed::kNotFound);
  EXPECT_EQ(ledger.Remove(nullptr, &released), Removed::kNotFound);
  EXPECT_EQ(released, nullptr);

  EXPECT_EQ(ledger.Remove(AsSession(memory[0]), &released), Removed::kOne);
  EXPECT_EQ(released, wrap);
  released.reset();
  // The second destroy of one session finds nothing.
  EXPECT_EQ(ledger.Remove(AsSession(memory[0]), &released), Removed::kNotFound);
  EXPECT_EQ(ledger.Remove(AsSession(memory[1]), &released), Removed::kLast);
  released.reset();
  EXPECT_EQ(ledger.Count(), 0);
  EXPECT_EQ(wrap.use_count(), 1);  // every record's reference was handed back
}

// A module may hand out one pooled session for every request: each copy is a record of
// its own, destroyed once, one more destroy refused; the memory kept stays that of one
// entry, and the wrap is kept until the last copy goes.
TEST(SessionLedger, HundredsOfCopiesOfOnePooledSession) {
  constexpr int kCopies = 500;
  auto wrap = std::make_shared<Wrap>();
  std::weak_ptr<Wrap> watch = wrap;
  auto memory = MakeSessions(1);
  ISession* pooled = AsSession(memory[0]);
  SessionLedger ledger;
  for (int i = 0; i < kCopies; ++i) ASSERT_TRUE(Record(&ledger, pooled, wrap)) << i;
  EXPECT_EQ(ledger.Count(), kCopies);
  EXPECT_LE(ledger.CapacityForTesting(), 8u);
  wrap.reset();

  std::shared_ptr<IService> released;
  for (int i = 1; i < kCopies; ++i) {
    ASSERT_EQ(ledger.Remove(pooled, &released), Removed::kOne) << i;
    released.reset();
    ASSERT_FALSE(watch.expired()) << i;
  }
  EXPECT_EQ(ledger.Remove(pooled, &released), Removed::kLast);
  EXPECT_EQ(released, watch.lock());
  released.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ledger.Remove(pooled, &released), Removed::kNotFound);
  EXPECT_EQ(ledger.Count(), 0);
}

// Copies of one address made through different wraps each keep their own wrap: neither
// goes while a copy is left, whichever wrap the removes hand back.
TEST(SessionLedger, CopiesThroughDifferentWrapsKeepEachTheirs) {
  auto first = std::make_shared<Wrap>();
  auto second = std::make_shared<Wrap>();
  std::weak_ptr<Wrap> watchFirst = first;
  std::weak_ptr<Wrap> watchSecond = second;
  auto memory = MakeSessions(1);
  ISession* pooled = AsSession(memory[0]);
  SessionLedger ledger;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Record(&ledger, pooled, first));
    ASSERT_TRUE(Record(&ledger, pooled, second));
  }
  first.reset();
  second.reset();
  EXPECT_FALSE(watchFirst.expired());
  EXPECT_FALSE(watchSecond.expired());
  std::shared_ptr<IService> released;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(ledger.Remove(pooled, &released), Removed::kOne);
    released.reset();
    // Of the wraps, those with a copy left are still there.
    EXPECT_FALSE(watchFirst.expired() && watchSecond.expired()) << i;
  }
  EXPECT_EQ(watchFirst.expired() + watchSecond.expired(), 1);
  ASSERT_EQ(ledger.Remove(pooled, &released), Removed::kLast);
  released.reset();
  EXPECT_TRUE(watchFirst.expired());
  EXPECT_TRUE(watchSecond.expired());
}

// The tables grow with the live sessions and are given back as they end: after many
// sessions have come and gone the ledger keeps a minimal table per shard at most.
TEST(SessionLedger, TablesFollowTheLiveSessions) {
  auto wrap = std::make_shared<Wrap>();
  SessionLedger ledger;
  auto one = MakeSessions(1);
  ASSERT_TRUE(Record(&ledger, AsSession(one[0]), wrap));
  const std::size_t withOne = ledger.CapacityForTesting();
  std::shared_ptr<IService> released;
  for (int round = 0; round < 3; ++round) {
    auto memory = MakeSessions(20000);
    for (const auto& session : memory) ASSERT_TRUE(Record(&ledger, AsSession(session), wrap));
    // In use: at most half of each table, at least an eighth.
    EXPECT_LE(ledger.CapacityForTesting(), 8 * memory.size());
    for (const auto& session : memory) {
      ASSERT_NE(ledger.Remove(AsSession(session), &released), Removed::kNotFound);
    }
    released.reset();
    EXPECT_LE(ledger.CapacityForTesting(), std::max<std::size_t>(withOne, 64));
  }
  EXPECT_EQ(ledger.Remove(AsSession(one[0]), &released), Removed::kLast);
  released.reset();
  EXPECT_EQ(wrap.use_count(), 1);
}

// The records alone keep the wrap: it goes with the reference the last remove hands out.
TEST(SessionLedger, TheRecordsKeepTheWrap) {
  auto wrap = std::make_shared<Wrap>();
  std::weak_ptr<Wrap> watch = wrap;
  auto memory = MakeSessions(2);
  SessionLedger ledger;
  ASSERT_TRUE(Record(&ledger, AsSession(memory[0]), wrap));
  ASSERT_TRUE(Record(&ledger, AsSession(memory[1]), wrap));
  wrap.reset();
  std::shared_ptr<IService> released;
  ASSERT_EQ(ledger.Remove(AsSession(memory[1]), &released), Removed::kOne);
  released.reset();
  EXPECT_FALSE(watch.expired());
  ASSERT_EQ(ledger.Remove(AsSession(memory[0]), &released), Removed::kLast);
  EXPECT_FALSE(watch.expired());
  released.reset();
  EXPECT_TRUE(watch.expired());
}

// Many live sessions at once outgrow the first table; every one is still found, in any
// order, and a ledger that goes with records left gives their references back.
TEST(SessionLedger, ManyLiveSessions) {
  auto wrap = std::make_shared<Wrap>();
  auto memory = MakeSessions(5000);
  {
    SessionLedger ledger;
    for (const auto& session : memory) ASSERT_TRUE(Record(&ledger, AsSession(session), wrap));
    EXPECT_EQ(ledger.Count(), 5000);
    std::shared_ptr<IService> released;
    for (std::size_t i = memory.size(); i-- > 100;) {
      ASSERT_NE(ledger.Remove(AsSession(memory[i]), &released), Removed::kNotFound) << i;
    }
    EXPECT_EQ(ledger.Count(), 100);
    released.reset();
    EXPECT_EQ(wrap.use_count(), 101);
  }
  EXPECT_EQ(wrap.use_count(), 1);
}

// Two threads destroy the same sessions at once: each session is found by exactly one.
TEST(SessionLedger, RacingRemovesOfOneSessionFindItOnce) {
  auto wrap = std::make_shared<Wrap>();
  auto memory = MakeSessions(2000);
  SessionLedger ledger;
  for (const auto& session : memory) ASSERT_TRUE(Record(&ledger, AsSession(session), wrap));
  std::atomic<int> found{0};
  std::atomic<int> last{0};
  std::atomic<int> ready{0};
  auto destroyAll = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    std::shared_ptr<IService> released;
    for (const auto& session : memory) {
      const Removed removed = ledger.Remove(AsSession(session), &released);
      if (removed != Removed::kNotFound) found.fetch_add(1);
      if (removed == Removed::kLast) last.fetch_add(1);
      released.reset();
    }
  };
  std::thread first(destroyAll);
  std::thread second(destroyAll);
  first.join();
  second.join();
  EXPECT_EQ(found.load(), 2000);
  EXPECT_EQ(last.load(), 1);
  EXPECT_EQ(ledger.Count(), 0);
  EXPECT_EQ(wrap.use_count(), 1);
}

// Threads making and destroying sessions of their own at once, the way a busy host does,
// with a module that reuses the address of a destroyed session for the next one.
TEST(SessionLedger, ThreadsAddAndRemoveAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  auto wrap = std::make_shared<Wrap>();
  SessionLedger ledger;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto memory = MakeSessions(3);
      std::shared_ptr<IService> released;
      for (int round = 0; round < kRounds; ++round) {
        ISession* session = AsSession(memory[static_cast<std::size_t>(round) % 3]);
        if (!Record(&ledger, session, wrap)) failures.fetch_add(1);
        if (ledger.Count() < 1) failures.fetch_add(1);
        if (ledger.Remove(session, &released) == Removed::kNotFound) failures.fetch_add(1);
        if (ledger.Remove(session, &released) != Removed::kNotFound) failures.fetch_add(1);
        released.reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ledger.Count(), 0);
  EXPECT_EQ(wrap.use_count(), 1);
}

// Threads making and destroying copies of one pooled session at once: every copy made is
// found once, whichever thread made it.
TEST(SessionLedger, ThreadsShareOnePooledSession) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  auto wrap = std::make_shared<Wrap>();
  auto memory = MakeSessions(1);
  ISession* pooled = AsSession(memory[0]);
  SessionLedger ledger;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::shared_ptr<IService> released;
      for (int round = 0; round < kRounds; ++round) {
        if (!Record(&ledger, pooled, wrap)) failures.fetch_add(1);
        if (ledger.Remove(pooled, &released) == Removed::kNotFound) failures.fetch_add(1);
        released.reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ledger.Count(), 0);
  std::shared_ptr<IService> released;
  EXPECT_EQ(ledger.Remove(pooled, &released), Removed::kNotFound);
  EXPECT_EQ(wrap.use_count(), 1);
}

}  // namespace
}  // namespace service
