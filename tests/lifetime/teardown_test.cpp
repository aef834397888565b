// A host and modules that misbehave around the manager's tear-down, in-process: modules
// that call back into the manager from under its locks, a destroyService that waits for
// a module thread inside GetService, sessions destroyed twice or through the wrong
// service, and sessions kept past the last UnInit. Nothing may hang, crash, leak
// (AddressSanitizer's leak check runs at exit) or give back a reference that was never
// taken.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/manager/exports/mgr_lifectrl.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"
#include "tests/support/log_capture.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using fake_module::CallActions;
using fake_module::FakeModule;
using fake_module::ModulesDir;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::Position;
using testing_support::WaitUntil;
using testing_support::WithinBound;

int64_t Refs(IServiceMgrEx* mgr) {
  const int64_t before = mgr->AddRef();
  mgr->Release();
  return before;
}

class TeardownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (FakeModule* module : {&playback_, &engine_, &decoder_}) {
      ASSERT_TRUE(module->ok()) << module->LoadError();
      module->SetCallHook(&CallActions::Hook, &actions_);
    }
  }
  void TearDown() override {
    for (FakeModule* module : {&playback_, &engine_, &decoder_})
      module->SetCallHook(nullptr, nullptr);
    testing_support::GiveBackInitsAndExpectNoManager();
    for (FakeModule* module : {&playback_, &engine_, &decoder_}) {
      testing_support::ExpectModuleLeftNothing(*module);
    }
  }

  IServiceMgrEx* BringUp() {
    ZOLServiceMrgInit();
    auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
    if (mgr == nullptr) return nullptr;
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
    mgr->Init(ModulesDir().c_str());
    return mgr;
  }
  void On(const std::string& call, std::function<void()> action) {
    actions_.On(call, std::move(action));
  }

  FakeModule playback_{"svcplayback"};
  FakeModule engine_{"svcengine"};
  FakeModule decoder_{"svcdecoder"};
  CallActions actions_;
};

// ---- Module code never runs under the manager's state mutex ---------------------------------

// A module's destroyService stops a worker thread of the module, as the module guide
// advises, and that worker is asking the manager for a service at that moment. The idle
// release runs destroyService, so it must not hold a lock that the worker's request needs.
TEST_F(TeardownTest, DestroyServiceMayWaitForAModuleThreadInsideGetService) {
  const char* const triggers[] = {"last UnInit", "host's idle release"};
  for (const char* trigger : triggers) {
    SCOPED_TRACE(trigger);
    IServiceMgrEx* mgr = BringUp();
    ASSERT_NE(mgr, nullptr);
    ASSERT_NE(mgr->GetService(EngineServiceGuid), nullptr);  // cached, idle

    std::atomic<bool> workerDone{false};
    On("destroyService", [&] {
      // The module's worker asks for services while destroyService waits for it.
      std::thread worker([&] {
        EXPECT_EQ(mgr->GetService("no-such-key"), nullptr);
        EXPECT_NE(mgr->GetServiceParam(EngineServiceGuid), nullptr);
        workerDone = true;
      });
      if (!WaitUntil([&] { return workerDone.load(); })) {
        testing_support::FailAsDeadlock("a module thread inside GetService");
      }
      worker.join();
    });
    if (std::string(trigger) == "last UnInit") {
      ZOLServiceMrgUnInit();
    } else {
      mgr->ReleaseIdleServices();
      ZOLServiceMrgUnInit();
    }
    EXPECT_TRUE(workerDone.load());
    On("destroyService", nullptr);
    EXPECT_EQ(testing_support::ManagersAlive(), 0);
  }
}

// A module asks the manager for its own key on the thread that is making its service,
// from under its shell's lock: the request is refused with a line, never waited for.
TEST_F(TeardownTest, AModuleAskingForItsOwnKeyFromUnderItsShellIsRefused) {
  struct Case {
    const char* from;  // the module call the request comes from
    bool param;        // GetServiceParam instead of GetService
  };
  const Case cases[] = {{"init", false},           {"init", true},
                        {"createService", false},  {"createService", true},
                        {"destroySession", false}, {"destroySession", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + (c.param ? " GetServiceParam" : " GetService"));
    IServiceMgrEx* mgr = BringUp();
    ASSERT_NE(mgr, nullptr);
    // A session destroyed on the thread that makes the service: a shared session of a
    // sibling key of the module, let go from createService.
    std::shared_ptr<ISession> sibling;
    std::shared_ptr<IService> siblingService;
    if (std::string(c.from) == "destroySession") {
      siblingService = mgr->GetService(PlaybackServiceGuid2);
      ASSERT_NE(siblingService, nullptr);
      sibling = siblingService->CreateSessionShared(nullptr);
      ASSERT_NE(sibling, nullptr);
      siblingService.reset();
      On("createService", [&] { sibling.reset(); });
    }
    bool asked = false;
    bool answered = true;
    On(c.from, [&, mgr, param = c.param] {
      if (asked) return;
      asked = true;
      answered = param ? mgr->GetServiceParam(PlaybackServiceGuid) != nullptr
                       : mgr->GetService(PlaybackServiceGuid) != nullptr;
    });

    LogCapture log;
    std::shared_ptr<IService> service;
    WithinBound("GetService", [&] { service = mgr->GetService(PlaybackServiceGuid); });
    EXPECT_NE(service, nullptr);  // the outer request is served
    EXPECT_TRUE(asked);
    EXPECT_FALSE(answered);
    EXPECT_EQ(log.Count(Position(c.param ? logpos::kShellParamReentered
                                         : logpos::kShellServiceReentered)),
              1);
    for (const char* call : {"init", "createService", "destroySession"}) On(call, nullptr);
    service.reset();
    ZOLServiceMrgUnInit();
  }
}

// The manager's own walks, asked for from under a shell's lock on the same thread (a
// module calling them from its createService or createParam), do not wait for that lock:
// the thread holds it, so they do that shell's part at once.
TEST_F(TeardownTest, TheManagersWalksFromUnderAShellLockDoNotWait) {
  IServiceMgrEx* mgr = BringUp();
  ASSERT_NE(mgr, nullptr);
  int walks = 0;
  auto walk = [&] {
    ++walks;
    mgr->ReportAliveSessions();
    mgr->ReleaseIdleServices();
  };
  // While the service is being made there is nothing idle to let go yet.
  On("createService", walk);
  std::shared_ptr<IService> service;
  WithinBound("GetService", [&] { service = mgr->GetService(PlaybackServiceGuid); });
  On("createService", nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(walks, 1);
  EXPECT_NE(service->GetNick(), nullptr);
  // While the parameter object is being made, the cached, idle service is let go.
  service.reset();
  On("createParam", walk);
  std::shared_ptr<IServiceParam> param;
  WithinBound("GetServiceParam", [&] { param = mgr->GetServiceParam(PlaybackServiceGuid); });
  On("createParam", nullptr);
  EXPECT_NE(param, nullptr);
  EXPECT_EQ(walks, 2);
  EXPECT_EQ(playback_.Count(kFakeCountDestroyService), 1);
  param.reset();
  ZOLServiceMrgUnInit();
}

// ---- Sessions destroyed twice or through the wrong service ---------------------------------

// Only a live session that a guarded service made changes its counts and the manager's
// references; anything else is refused with -1 and a line, reaches no module, and leaves
// the manager alive for the service the host still holds.
TEST_F(TeardownTest, ASecondOrForeignDestroySessionIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    // Makes and destroys sessions as the host does; returns what must be refused.
    std::function<ISession*(IService* service, IService* other, std::shared_ptr<ISession>* keep)>
        prepare;
  };
  const Case cases[] = {
      {"destroyed twice",
       [](IService* service, IService*, std::shared_ptr<ISession>*) {
         ISession* session = service->CreateSession(nullptr);
         EXPECT_EQ(service->DestroySession(session), 0);
         return session;
       }},
      {"made by another service",
       [](IService*, IService* other, std::shared_ptr<ISession>* keep) {
         *keep = other->CreateSessionShared(nullptr);
         return keep->get();
       }},
      {"never a session",
       [](IService*, IService*, std::shared_ptr<ISession>*) {
         static int notASession = 0;
         return reinterpret_cast<ISession*>(&notASession);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IServiceMgrEx* mgr = BringUp();
    ASSERT_NE(mgr, nullptr);
    std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
    std::shared_ptr<IService> other = mgr->GetService(EngineServiceGuid);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(other, nullptr);
    std::shared_ptr<ISession> keep;
    ISession* refused = c.prepare(service.get(), other.get(), &keep);
    const int64_t refs = Refs(mgr);
    const int destroys = playback_.Count(kFakeCountDestroySession);

    LogCapture log;
    EXPECT_EQ(service->DestroySession(refused), -1);
    EXPECT_EQ(
        log.Lines(),
        (std::vector<LogLine>{
            {6, "mgr", Position(logpos::kSafeServiceUnknownSession) + " nick[svcplayback]"}}));
    EXPECT_EQ(Refs(mgr), refs);
    EXPECT_EQ(playback_.Count(kFakeCountDestroySession), destroys);
    EXPECT_EQ(static_cast<IServiceEx*>(service.get())->GetSessionCount(), 0);

    // The host still holds the service past the last UnInit: the manager is still there
    // for it (no reference was given back twice), and goes with it.
    keep.reset();
    other.reset();
    ZOLServiceMrgUnInit();
    EXPECT_EQ(testing_support::ManagersAlive(), 1);
    log.Clear();
    service.reset();
    EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  }
}

// A shared session destroyed by hand and then let go: its deleter's destroy is the
// second, and refused.
TEST_F(TeardownTest, ASharedSessionDestroyedByHandIsNotDestroyedAgainByItsDeleter) {
  IServiceMgrEx* mgr = BringUp();
  ASSERT_NE(mgr, nullptr);
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  std::shared_ptr<ISession> shared = service->CreateSessionShared(nullptr);
  ASSERT_NE(shared, nullptr);
  const int64_t refs = Refs(mgr);
  EXPECT_EQ(service->DestroySession(shared.get()), 0);
  LogCapture log;
  shared.reset();
  EXPECT_EQ(log.Count(Position(logpos::kSafeServiceUnknownSession) + " nick[svcplayback]"), 1);
  EXPECT_EQ(Refs(mgr), refs - 1);  // the session's reference went once
  EXPECT_EQ(playback_.Count(kFakeCountDestroySession), 1);
  service.reset();
  ZOLServiceMrgUnInit();
}

// Two threads destroy the same session at once, over and over: exactly one reaches the
// module and gives the reference back.
TEST_F(TeardownTest, RacingDestroysOfOneSessionReachTheModuleOnce) {
  IServiceMgrEx* mgr = BringUp();
  ASSERT_NE(mgr, nullptr);
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  const int64_t refs = Refs(mgr);
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    ISession* session = service->CreateSession(nullptr);
    ASSERT_NE(session, nullptr);
    int32_t results[2] = {1, 1};
    std::thread other([&] { results[1] = service->DestroySession(session); });
    results[0] = service->DestroySession(session);
    other.join();
    EXPECT_EQ(results[0] + results[1], -1) << results[0] << " " << results[1];
  }
  EXPECT_EQ(Refs(mgr), refs);
  EXPECT_EQ(playback_.Count(kFakeCountDestroySession), kRounds);
  service.reset();
  ZOLServiceMrgUnInit();
}

// ---- Sessions kept past the last UnInit -----------------------------------------------------

// The last UnInit leaves a service with a live session cached. When that session ends,
// however the host ends it, the shell lets the service go, and the manager goes once the
// host holds nothing: no manager or module service is left behind (AddressSanitizer's
// leak check at exit would report it).
TEST_F(TeardownTest, SessionsKeptPastTheLastUnInitLeaveNothingBehind) {
  enum class Way { kPlain, kShared, kPlainOnAnotherThread, kSharedOnAnotherThread, kServiceFirst };
  const std::map<Way, const char*> ways = {{Way::kPlain, "plain"},
                                           {Way::kShared, "shared"},
                                           {Way::kPlainOnAnotherThread, "plain, another thread"},
                                           {Way::kSharedOnAnotherThread, "shared, another thread"},
                                           {Way::kServiceFirst, "shared, service dropped first"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.second);
    IServiceMgrEx* mgr = BringUp();
    ASSERT_NE(mgr, nullptr);
    std::shared_ptr<IService> service = mgr->GetService(EngineServiceGuid);
    ASSERT_NE(service, nullptr);
    const bool shared = way.first == Way::kShared || way.first == Way::kSharedOnAnotherThread ||
                        way.first == Way::kServiceFirst;
    ISession* plain = shared ? nullptr : service->CreateSession(nullptr);
    std::shared_ptr<ISession> sharedSession =
        shared ? service->CreateSessionShared(nullptr) : nullptr;
    ZOLServiceMrgUnInit();
    EXPECT_EQ(engine_.Count(kFakeCountAliveServices), 1);  // kept for its session

    LogCapture log;
    if (way.first == Way::kServiceFirst) service.reset();
    auto end = [&] {
      if (plain != nullptr) {
        EXPECT_EQ(service->DestroySession(plain), 0);
      }
      sharedSession.reset();
    };
    if (way.first == Way::kPlainOnAnotherThread || way.first == Way::kSharedOnAnotherThread) {
      std::thread(end).join();
    } else {
      end();
    }
    EXPECT_EQ(engine_.Count(kFakeCountAliveServices), 0);  // the shell let it go
    service.reset();
    EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
    EXPECT_EQ(testing_support::ManagersAlive(), 0);
  }
}

}  // namespace
}  // namespace service
