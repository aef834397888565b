// Sessions made and destroyed on several threads through one guarded service while the
// wrap behind it is let go: by the shell's idle release, by the shell's destruction, or
// by the manager's last uninit. Nothing may crash, and every count, every manager
// reference and every module object must come out balanced. And requests for a service,
// which read the cached service and the manager's map without a lock, racing the shell
// letting its service go and the manager's Init.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/hosting/service_shell.h"
#include "service_guids.h"
#include "tests/hosting/hosting_support.h"
#include "tests/support/host_records.h"
#include "tests/support/log_capture.h"
#include "tests/support/manager_scope.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using fake_module::FakeModule;
using hosting_test::TestCfg;
using hosting_test::TestStore;
using testing_support::ManagerRefs;
using testing_support::ManagerScope;

constexpr int kWorkers = 3;
constexpr int kIterations = 150;
constexpr int kRounds = 5;

enum class Drop { kReleaseIfIdle, kShellDestruction, kLastUninit };

const char* DropName(Drop drop) {
  switch (drop) {
    case Drop::kReleaseIfIdle: return "ReleaseIfIdle";
    case Drop::kShellDestruction: return "ShellDestruction";
    case Drop::kLastUninit: return "LastUninit";
  }
  return "Unknown";
}

void PrintTo(Drop drop, std::ostream* out) { *out << DropName(drop); }

struct Outcome {
  std::atomic<int> started{0};
  std::atomic<int> made{0};
  std::atomic<int> failedDestroys{0};
};

// Each worker makes a plain and a shared session per turn and gives both back.
void Work(IService* service, Outcome* outcome) {
  outcome->started.fetch_add(1);
  for (int i = 0; i < kIterations; ++i) {
    ISession* plain = service->CreateSession(nullptr);
    std::shared_ptr<ISession> shared = service->CreateSessionShared(nullptr);
    if (plain != nullptr) {
      outcome->made.fetch_add(1);
      if (service->DestroySession(plain) != 0) outcome->failedDestroys.fetch_add(1);
    }
    shared.reset();
  }
}

void WaitUntilStarted(const Outcome& outcome) {
  while (outcome.started.load() < kWorkers) std::this_thread::yield();
}

class HostingConcurrency : public ::testing::TestWithParam<Drop> {};

TEST_P(HostingConcurrency, SessionsRaceTheWrapBeingLetGo) {
  const Drop drop = GetParam();
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    module.Reset();
    testing_support::VigiloReset();
    testing_support::LogCapture log;
    {
      ManagerScope manager;
      IServiceMgrEx* mgr = manager.mgr();
      ASSERT_NE(mgr, nullptr);
      TestCfg cfg;
      TestStore store;
      std::shared_ptr<ServiceShell> shell;
      std::shared_ptr<IService> service;
      if (drop == Drop::kLastUninit) {
        mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
        mgr->Init(fake_module::ModulesDir().c_str());
        service = mgr->GetService(PlaybackServiceGuid);
      } else {
        shell = CreateServiceShell(module.path().c_str(), PlaybackServiceGuid, &cfg, &store,
                                   manager.owner());
        ASSERT_NE(shell, nullptr);
        service = shell->GetService();
      }
      ASSERT_NE(service, nullptr);
      ASSERT_EQ(ManagerRefs(), 2);  // the Init's and the guarded service's

      Outcome outcome;
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) workers.emplace_back(Work, service.get(), &outcome);
      WaitUntilStarted(outcome);
      switch (drop) {
        case Drop::kReleaseIfIdle:
          for (int i = 0; i < 1000 && module.Count(kFakeCountDestroyService) == 0; ++i) {
            shell->ReleaseIfIdle();
            std::this_thread::yield();
          }
          break;
        case Drop::kShellDestruction: shell.reset(); break;
        case Drop::kLastUninit: manager.UnInit(); break;
      }
      for (std::thread& worker : workers) worker.join();

      // With no session left, whatever still holds the wrap lets go of it now.
      if (shell) shell->ReleaseIfIdle();
      if (drop == Drop::kLastUninit) mgr->ReleaseIdleServices();  // kept alive by `service`

      EXPECT_GT(outcome.made.load(), 0);
      EXPECT_EQ(outcome.failedDestroys.load(), 0);
      auto* guarded = static_cast<IServiceEx*>(service.get());
      EXPECT_EQ(guarded->GetSessionCount(), 0);
      EXPECT_EQ(module.Count(kFakeCountAliveSessions), 0);
      EXPECT_EQ(module.Count(kFakeCountCreateSession), module.Count(kFakeCountDestroySession));
      EXPECT_EQ(testing_support::VigiloCount(kVigiloAdd),
                testing_support::VigiloCount(kVigiloRemove));
      EXPECT_EQ(testing_support::VigiloLiveCount(), 0);  // each session reported gone
      // The one raw service went exactly once, when the wrap was let go and idle.
      EXPECT_EQ(module.Count(kFakeCountCreateService), 1);
      EXPECT_EQ(module.Count(kFakeCountDestroyService), 1);
      EXPECT_EQ(module.Count(kFakeCountAliveServices), 0);
      EXPECT_EQ(service->CreateSession(nullptr), nullptr);  // the wrap is gone for good

      if (drop == Drop::kLastUninit) {
        // The host's service holds the last manager reference.
        log.Clear();
        service.reset();
        EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 1);
      } else {
        EXPECT_EQ(ManagerRefs(), 2);
        service.reset();
        EXPECT_EQ(ManagerRefs(), 1);
      }
    }
    EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
  }
}

// Threads ask a shell for its service without pause while another lets the service go
// again and again: every request gets a service, none is a released one handed out after
// the release was complete, and every service made is destroyed once.
TEST(HostingRequests, CachedRequestsRaceTheShellLettingItsServiceGo) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  module.Reset();
  {
    ManagerScope manager;
    TestCfg cfg;
    TestStore store;
    std::shared_ptr<ServiceShell> shell = CreateServiceShell(
        module.path().c_str(), PlaybackServiceGuid, &cfg, &store, manager.owner());
    ASSERT_NE(shell, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> empty{0};
    std::vector<std::thread> requesters;
    for (int w = 0; w < kWorkers; ++w) {
      requesters.emplace_back([&] {
        started.fetch_add(1);
        while (!stop.load()) {
          if (!shell->GetService()) empty.fetch_add(1);
        }
      });
    }
    while (started.load() < kWorkers) std::this_thread::yield();
    // Released and made again at least this often while the requests go on.
    constexpr int kRemakes = 50;
    const bool remade = testing_support::WaitUntil([&] {
      shell->ReleaseIfIdle();
      return module.Count(kFakeCountCreateService) > kRemakes;
    });
    stop = true;
    for (std::thread& requester : requesters) requester.join();
    EXPECT_TRUE(remade);
    EXPECT_EQ(empty.load(), 0);

    // Released with no request in flight: the next request makes a new, live service.
    std::shared_ptr<IService> before = shell->GetService();
    ASSERT_NE(before, nullptr);
    shell->ReleaseIfIdle();
    std::shared_ptr<IService> after = shell->GetService();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(before->GetNick(), nullptr);  // the released one has expired
    EXPECT_NE(after->GetNick(), nullptr);
    before.reset();
    after.reset();
    shell.reset();
  }
  EXPECT_EQ(module.Count(kFakeCountAliveServices), 0);
  EXPECT_EQ(module.Count(kFakeCountDestroyService), module.Count(kFakeCountCreateService));
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
}

// Requests that come while Init runs either find no such key (before Init) or, once Init
// has filled the map, the one service; a request made during Init waits for it. Requests
// after Init read the map without the manager's lock.
TEST(HostingRequests, RequestsRacingInitFindNothingOrTheOneService) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    module.Reset();
    ManagerScope manager;
    IServiceMgrEx* mgr = manager.mgr();
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");

    std::atomic<int> started{0};
    std::vector<std::shared_ptr<IService>> found(kWorkers);
    std::vector<std::thread> requesters;
    for (int w = 0; w < kWorkers; ++w) {
      requesters.emplace_back([&, w] {
        started.fetch_add(1);
        testing_support::WaitUntil([&] {
          found[static_cast<std::size_t>(w)] = mgr->GetService(PlaybackServiceGuid);
          return found[static_cast<std::size_t>(w)] != nullptr;
        });
      });
    }
    while (started.load() < kWorkers) std::this_thread::yield();
    mgr->Init(fake_module::ModulesDir().c_str());
    for (std::thread& requester : requesters) requester.join();
    for (const std::shared_ptr<IService>& service : found) {
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(service, found.front());
    }
    EXPECT_EQ(module.Count(kFakeCountCreateService), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Drops, HostingConcurrency,
                         ::testing::Values(Drop::kReleaseIfIdle, Drop::kShellDestruction,
                                           Drop::kLastUninit),
                         [](const ::testing::TestParamInfo<Drop>& param) {
                           return std::string(DropName(param.param));
                         });

}  // namespace
}  // namespace service
