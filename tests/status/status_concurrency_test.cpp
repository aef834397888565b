// The status query from other threads while the manager makes services for the first
// time, lets idle ones go and is brought down by the last UnInit (run under
// ThreadSanitizer and AddressSanitizer as well): every answer is whole and sound, and a
// query never waits for module code the manager is running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using fake_module::CallActions;
using fake_module::FakeModule;

const char* const kKeys[] = {PlaybackServiceGuid, PlaybackServiceGuid2, DecoderServiceGuid,
                             EngineServiceGuid, "no-such-key"};

// One answer as a host reads it: a known state, a failure only with kFailed, and texts
// that end inside their fields.
bool Sound(const ServiceStatus& status) {
  const bool failed = status.state == static_cast<int32_t>(ServiceState::kFailed);
  return status.state >= static_cast<int32_t>(ServiceState::kNotInTable) &&
         status.state <= static_cast<int32_t>(ServiceState::kFailed) &&
         (failed ? status.failure != 0 : status.failure == 0) && status.liveSessions >= 0 &&
         (status.hasParam == 0 || status.hasParam == 1) &&
         std::memchr(status.modulePath, '\0', sizeof status.modulePath) != nullptr &&
         std::memchr(status.platformText, '\0', sizeof status.platformText) != nullptr;
}

// Threads that query every key in turn until stopped, counting answers that are not sound.
class Queriers {
 public:
  explicit Queriers(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load()) {
          for (const char* key : kKeys) {
            ServiceStatus status{};
            status.size = sizeof status;
            if (ZOLServiceMrgQueryStatus(key, &status) != 0 || !Sound(status)) bad_.fetch_add(1);
            answers_.fetch_add(1);
          }
        }
      });
    }
  }
  ~Queriers() { Stop(); }
  Queriers(const Queriers&) = delete;
  Queriers& operator=(const Queriers&) = delete;

  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int Bad() const { return bad_.load(); }
  int Answers() const { return answers_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> bad_{0};
  std::atomic<int> answers_{0};
  std::vector<std::thread> threads_;
};

TEST(StatusConcurrency, QueriesRaceFirstLoadsTrimsAndTheLastUnInit) {
  constexpr int kRounds = 12;
  Queriers queriers(2);
  for (int round = 0; round < kRounds; ++round) {
    ZOLServiceMrgInit();
    auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(fake_module::ModulesDir().c_str());
    // First loads on two threads at once, each holding a session for a while, while a
    // third lets idle services go.
    std::vector<std::thread> requesters;
    for (int t = 0; t < 2; ++t) {
      requesters.emplace_back([mgr, t] {
        for (int i = 0; i < 3; ++i) {
          std::shared_ptr<IService> service = mgr->GetService(kKeys[(t + i) % 3]);
          std::shared_ptr<IServiceParam> param = mgr->GetServiceParam(kKeys[(t + i + 1) % 3]);
          if (service) {
            std::shared_ptr<ISession> session = service->CreateSessionShared(nullptr);
            std::this_thread::yield();
          }
        }
      });
    }
    std::thread trimmer([mgr] {
      for (int i = 0; i < 3; ++i) mgr->ReleaseIdleServices();
    });
    for (std::thread& thread : requesters) thread.join();
    trimmer.join();
    // A service held across the last UnInit: the manager goes when it is let go.
    std::shared_ptr<IService> kept = round % 2 == 0 ? mgr->GetService(kKeys[0]) : nullptr;
    ZOLServiceMrgUnInit();
    kept.reset();
  }
  queriers.Stop();
  EXPECT_EQ(queriers.Bad(), 0);
  EXPECT_GT(queriers.Answers(), 0);
}

TEST(StatusConcurrency, AQueryNeverWaitsForTheModuleCodeOfTheLastUnInit) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  CallActions actions;
  module.SetCallHook(&CallActions::Hook, &actions);
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  mgr->Init(fake_module::ModulesDir().c_str());
  ASSERT_NE(mgr->GetService(PlaybackServiceGuid), nullptr);  // cached by its shell
  int destroyed = 0;
  std::atomic<int> answers{0};
  auto queryElsewhere = [&](const char* what) {
    // The module's destroyService runs inside the last UnInit: a query from another thread
    // comes back meanwhile, whatever it finds.
    testing_support::WithinBound(what, [&] {
      ServiceStatus status{};
      status.size = sizeof status;
      if (ZOLServiceMrgQueryStatus(PlaybackServiceGuid, &status) == 0 && Sound(status)) {
        answers.fetch_add(1);
      }
    });
    ++destroyed;
  };
  actions.On("destroyService", [&] { queryElsewhere("a query while a service is destroyed"); });
  ZOLServiceMrgUnInit();
  module.SetCallHook(nullptr, nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(answers.load(), 1);
}

}  // namespace
}  // namespace service
