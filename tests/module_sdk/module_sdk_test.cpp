// The module helpers: shared sessions destroyed exactly once (also when the shared state
// cannot be allocated), the session bookkeeping under concurrent use, objects made with no
// exception let out, and the records and entry they build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service_module_sdk.h"

// The module's own classes, as a module library defines them.
namespace service {
// The module's own session type for these tests: each session carries the serial its service gave
// it, so two sessions can be told apart.
class ISession {
 public:
  explicit ISession(int serialNumber) : serial(serialNumber) {}
  const int serial;
};
// The default of 11 lets the Make test see that the default constructor really ran.
class IServiceParam {
 public:
  int value = 11;
};
}  // namespace service

namespace {

namespace sdk = service::sdk;
using service::IService;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

// A service that knows which of its sessions are alive, to tell a double destroy from a
// single one: a session given back a second time is counted and not freed again.
class RecordingService final : public sdk::SessionService<ISession> {
 public:
  const char* GetNick() override { return "recording"; }
  bool ApplyServiceParam(IServiceParam*) override { return true; }

  // Every call is counted, null included; a non-null session missing from alive_ counts as
  // destroyed again and returns -2 before reaching the base, so it is never freed twice. The lock
  // is scoped so it is already let go when the base destroys the session.
  int32_t DestroySession(ISession* session) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++destroyCalls_;
      if (session != nullptr && alive_.erase(session) == 0) {
        ++destroyedAgain_;
        return -2;
      }
    }
    return SessionService::DestroySession(session);
  }

  int DestroyCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyCalls_;
  }
  int DestroyedAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyedAgain_;
  }

  // When set, NewSession gives null, so the service's null paths can be reached.
  bool failNewSession = false;

 private:
  // Serials come from an atomic counter starting at 1, so concurrent creations never share one. A
  // session is recorded in alive_ only when Make gave one.
  ISession* NewSession(void*) override {
    if (failNewSession) return nullptr;
    ISession* session = sdk::Make<ISession>(serial_.fetch_add(1));
    std::lock_guard<std::mutex> lock(mutex_);
    if (session != nullptr) alive_.insert(session);
    return session;
  }

  std::atomic<int> serial_{1};
  std::mutex mutex_;
  int destroyCalls_ = 0;
  int destroyedAgain_ = 0;
  // The sessions handed out and not yet destroyed; DestroySession checks it to spot a second
  // destroy of the same pointer.
  std::set<const ISession*> alive_;
};

// An allocator whose every allocation fails, as under memory exhaustion.
template <typename T>
struct FailingAllocator {
  using value_type = T;
  FailingAllocator() = default;
  template <typename U>
  explicit FailingAllocator(const FailingAllocator<U>&) noexcept {}
  T* allocate(std::size_t) { throw std::bad_alloc(); }
  void deallocate(T*, std::size_t) noexcept {}
  template <typename U>
  bool operator==(const FailingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const FailingAllocator<U>&) const noexcept {
    return false;
  }
};

// The shared state cannot be allocated: ShareSession gives null and must still destroy the session
// it was handed, and only once.
TEST(ShareSession, FailedAllocationDestroysTheSessionOnce) {
  RecordingService service;
  ISession* session = service.CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  std::shared_ptr<ISession> shared =
      sdk::ShareSession(service, session, FailingAllocator<ISession>());
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(service.DestroyCalls(), 1);
  EXPECT_EQ(service.DestroyedAgain(), 0);
  EXPECT_EQ(service.LiveSessions(), 0);
}

// The copy keeps the session alive, so dropping the first reference destroys nothing; handing the
// second back to DestroySessionShared destroys it once and returns 0.
TEST(ShareSession, TheLastReferenceDestroysTheSessionOnce) {
  RecordingService service;
  std::shared_ptr<ISession> first = service.CreateSessionShared(nullptr);
  ASSERT_NE(first, nullptr);
  std::shared_ptr<ISession> second = first;
  EXPECT_EQ(service.LiveSessions(), 1);
  first.reset();
  EXPECT_EQ(service.DestroyCalls(), 0);
  // Handed back through DestroySessionShared: released there, destroyed once.
  EXPECT_EQ(service.DestroySessionShared(std::move(second)), 0);
  EXPECT_EQ(service.DestroyCalls(), 1);
  EXPECT_EQ(service.LiveSessions(), 0);
}

// With no session there is nothing to share and nothing to destroy, whether null is passed in or
// NewSession fails.
TEST(ShareSession, NoSessionGivesNothingAndDestroysNothing) {
  RecordingService service;
  EXPECT_EQ(sdk::ShareSession(service, nullptr), nullptr);
  service.failNewSession = true;
  EXPECT_EQ(service.CreateSession(nullptr), nullptr);
  EXPECT_EQ(service.CreateSessionShared(nullptr), nullptr);
  EXPECT_EQ(service.DestroyCalls(), 0);
  EXPECT_EQ(service.LiveSessions(), 0);
}

// Two sessions get serials 1 and 2. Destroying null returns -1 and leaves the live count alone,
// though RecordingService still counts the call. The query methods answer -1 and leave the out
// value at 5.
TEST(SessionService, CountsSessionsAndAnswersTheRestNeutrally) {
  RecordingService service;
  ISession* a = service.CreateSession(nullptr);
  ISession* b = service.CreateSession(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->serial, b->serial);
  EXPECT_EQ(service.LiveSessions(), 2);
  EXPECT_EQ(service.DestroySession(a), 0);
  EXPECT_EQ(service.DestroySession(nullptr), -1);
  EXPECT_EQ(service.LiveSessions(), 1);
  EXPECT_EQ(service.DestroySession(b), 0);
  EXPECT_EQ(service.LiveSessions(), 0);

  int32_t value = 5;
  EXPECT_EQ(service.QueryValue(0, &value), -1);
  EXPECT_EQ(service.QueryValueEx(0, 0, &value), -1);
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(service.SetParameter(nullptr, nullptr));
}

// 4 threads of 2000 rounds each; (i + t) % 2 alternates between the shared and the raw path, and
// each round ends with exactly one DestroySession call, so 8000 calls are expected, none of them a
// second destroy.
TEST(SessionService, SessionsMadeAndDroppedOnManyThreads) {
  RecordingService service;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&service, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 2 == 0) {
          std::shared_ptr<ISession> shared = service.CreateSessionShared(nullptr);
          // Two owners on purpose: the last of the two to go destroys the session.
          // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
          std::shared_ptr<ISession> copy = shared;
        } else {
          // Even a null from CreateSession would still count as one DestroySession call.
          service.DestroySession(service.CreateSession(nullptr));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(service.DestroyCalls(), kThreads * kRounds);
  EXPECT_EQ(service.DestroyedAgain(), 0);
  EXPECT_EQ(service.LiveSessions(), 0);
}

struct ThrowsOnConstruction {
  explicit ThrowsOnConstruction(int) { throw std::runtime_error("no"); }
};

TEST(Make, KeepsExceptionsIn) {
  // Make is noexcept and gives null when the constructor throws.
  static_assert(noexcept(sdk::Make<ThrowsOnConstruction>(1)), "Make never throws");
  EXPECT_EQ(sdk::Make<ThrowsOnConstruction>(1), nullptr);
  std::unique_ptr<IServiceParam> param(sdk::Make<IServiceParam>());
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->value, 11);
}

// A service whose live objects are counted, for the record's create and destroy entries.
std::atomic<int> g_liveServices{0};
class CountedService final : public sdk::SessionService<ISession> {
 public:
  CountedService() { g_liveServices.fetch_add(1); }
  ~CountedService() override { g_liveServices.fetch_sub(1); }
  const char* GetNick() override { return "counted"; }
  bool ApplyServiceParam(IServiceParam*) override { return true; }

 private:
  ISession* NewSession(void*) override { return sdk::Make<ISession>(0); }
};

bool InitTrue(service::IServiceCfg*) { return true; }
IServiceParam* NewParam() { return sdk::Make<IServiceParam>(); }

// One record with every entry filled in, and one with an empty nick and only the key, whose init
// and param entries are left null.
const ServiceModuleInfo kRecords[] = {
    sdk::ServiceRecord<CountedService>("counted", "key-1", &InitTrue, &NewParam,
                                       &sdk::DeleteParam<IServiceParam>),
    sdk::ServiceRecord<CountedService>("", "key-2"),
};

// The full record's create entry makes a CountedService (live count 1), and its destroy entry
// returns 0 and brings the count back to 0. Its param entries make and delete an IServiceParam.
TEST(Records, EntriesMakeAndDestroyTheirObjects) {
  const ServiceModuleInfo& full = kRecords[0];
  EXPECT_EQ(full.reserved0, nullptr);
  EXPECT_EQ(full.reserved1, nullptr);
  EXPECT_STREQ(full.nick, "counted");
  EXPECT_STREQ(full.guid, "key-1");
  EXPECT_EQ(full.init, &InitTrue);
  ASSERT_NE(full.createService, nullptr);
  ASSERT_NE(full.destroyService, nullptr);
  IService* made = full.createService();
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetNick(), "counted");
  EXPECT_EQ(g_liveServices.load(), 1);
  EXPECT_EQ(full.destroyService(made), 0);
  EXPECT_EQ(g_liveServices.load(), 0);
  IServiceParam* param = full.createParam();
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(full.destroyParam(param), 0);

  const ServiceModuleInfo& bare = kRecords[1];
  EXPECT_STREQ(bare.nick, "");
  EXPECT_EQ(bare.init, nullptr);
  EXPECT_EQ(bare.createParam, nullptr);
  EXPECT_EQ(bare.destroyParam, nullptr);
}

// The count, 2, comes from the array's own length; a null out pointer for either the records or
// the count gives -1.
TEST(Records, HandOutGivesTheWholeArray) {
  const ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(sdk::HandOutRecords(kRecords, &records, &count), 0);
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(sdk::HandOutRecords(kRecords, nullptr, &count), -1);
  EXPECT_EQ(sdk::HandOutRecords(kRecords, &records, nullptr), -1);
}

}  // namespace
