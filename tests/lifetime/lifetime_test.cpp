// The exported entry points and the manager's own reference count, in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/core/mgr.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service_api.h"
#include "tests/support/host_records.h"
#include "tests/support/log_capture.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using testing_support::LogCapture;
using testing_support::Position;

IServiceMgrEx* AcqireEx() { return static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire()); }

// Every test leaves the process as it found it: no outstanding Init, no manager.
class LifetimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (ServiceMgrInitCount() > 0) ZOLServiceMrgUnInit();
    while (ServiceMgrInitCount() < 0) ZOLServiceMrgInit();
    ASSERT_EQ(ZOLServiceMrgAcqire(), nullptr);
  }
};

TEST_F(LifetimeTest, AcqireAnswersOnlyWhileAnInitIsOutstanding) {
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  ZOLServiceMrgUnInit();
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
}

TEST_F(LifetimeTest, TwoInitsAndOneUnInitKeepTheSameManagerWithOneReference) {
  ZOLServiceMrgInit();
  IServiceMgr* first = ZOLServiceMrgAcqire();
  ZOLServiceMrgInit();
  EXPECT_EQ(ZOLServiceMrgAcqire(), first);
  ZOLServiceMrgUnInit();
  ASSERT_EQ(ZOLServiceMrgAcqire(), first);
  // AddRef answers the count before the increment: one reference is left.
  EXPECT_EQ(AcqireEx()->AddRef(), 1);
  EXPECT_EQ(AcqireEx()->Release(), 1);
  ZOLServiceMrgUnInit();
}

TEST_F(LifetimeTest, LastUnInitDestroysTheManagerInsideItsOwnRelease) {
  ZOLServiceMrgInit();
  LogCapture log;
  ZOLServiceMrgUnInit();
  std::vector<std::string> texts = log.Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "service::ZOLServiceMrgUnInit~~~~~ begin");
  EXPECT_EQ(texts[1], "ZOL Service Mrg uninit begin");
  EXPECT_EQ(texts[texts.size() - 2], "ZOL Service Mrg uninit  end");
  EXPECT_EQ(texts.back(), "service::ZOLServiceMrgUnInit~~~~~ end");
  // The last-UnInit steps found no manager: no idle release ran, so no flush.
  EXPECT_EQ(log.Flushes(), 0);
}

TEST_F(LifetimeTest, InitLogsItsBracketLines) {
  LogCapture log;
  ZOLServiceMrgInit();
  std::vector<std::string> texts = log.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "service::ZOLServiceMrgInit~~~~~ begin");
  EXPECT_EQ(texts.back(), "service::ZOLServiceMrgInit~~~~~ end");
  ZOLServiceMrgUnInit();
}

TEST_F(LifetimeTest, UnInitWithoutInitThenTwoInits) {
  LogCapture log;
  ZOLServiceMrgUnInit();
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlUnInitUnmatched) + " should not happen!"), 1);
  EXPECT_EQ(ServiceMgrInitCount(), -1);
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);

  ZOLServiceMrgInit();  // finds the count at -1: creates nothing
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlInitUnmatched) + " should not happen!"), 1);
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);

  ZOLServiceMrgInit();  // finds 0: creates the manager
  ASSERT_NE(ZOLServiceMrgAcqire(), nullptr);
  EXPECT_EQ(AcqireEx()->AddRef(), 1);
  AcqireEx()->Release();
  ZOLServiceMrgUnInit();
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
}

TEST_F(LifetimeTest, AnExtraUnInitAfterTheManagerWasDestroyedTouchesNothing) {
  ZOLServiceMrgInit();
  ZOLServiceMrgUnInit();
  LogCapture log;
  ZOLServiceMrgUnInit();  // the destroyed manager is forgotten: only the misuse line
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlUnInitUnmatched) + " should not happen!"), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
}

// A manager that outlived the last UnInit is held only by references that are not the
// entry points' (a guarded service's, here the test's). An unmatched UnInit, and the
// Init that later brings the count back to 0, must neither take those references away
// nor add one that no UnInit gives back.
TEST_F(LifetimeTest, UnmatchedUnInitAndInitLeaveAnOutlivingManagerAlone) {
  ZOLServiceMrgInit();
  IServiceMgrEx* mgr = AcqireEx();
  mgr->AddRef();  // as a guarded service does
  ZOLServiceMrgUnInit();
  LogCapture log;
  ZOLServiceMrgUnInit();  // unmatched: only the misuse line
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlUnInitUnmatched) + " should not happen!"), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
  ZOLServiceMrgInit();  // finds the count at -1: takes nothing
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlInitUnmatched) + " should not happen!"), 1);
  EXPECT_EQ(ServiceMgrInitCount(), 0);
  // The test's reference is still the only one: its release destroys the manager.
  EXPECT_EQ(mgr->AddRef(), 1);
  EXPECT_EQ(mgr->Release(), 1);
  EXPECT_EQ(mgr->Release(), 0);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
}

TEST_F(LifetimeTest, AReferenceHeldPastTheLastUnInitKeepsTheManager) {
  ZOLServiceMrgInit();
  IServiceMgrEx* mgr = AcqireEx();
  mgr->AddRef();  // as a guarded service does
  LogCapture log;
  ZOLServiceMrgUnInit();
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
  // The last UnInit ran its idle release: two passes, a flush after each.
  EXPECT_EQ(log.Flushes(), 2);
  EXPECT_EQ(testing_support::ManagersAlive(), 1);
  EXPECT_EQ(mgr->Release(), 0);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  EXPECT_EQ(testing_support::ManagersAlive(), 0);
}

TEST_F(LifetimeTest, ANewInitAfterAnOutlivingManagerCreatesAFreshOne) {
  ZOLServiceMrgInit();
  IServiceMgrEx* old = AcqireEx();
  old->AddRef();
  ZOLServiceMrgUnInit();
  ZOLServiceMrgInit();
  IServiceMgrEx* fresh = AcqireEx();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  // Dropping the old manager's last reference must not forget the new one.
  EXPECT_EQ(old->Release(), 0);
  EXPECT_EQ(ZOLServiceMrgAcqire(), fresh);
  EXPECT_EQ(testing_support::ManagersAlive(), 1);  // the fresh one alone
  ZOLServiceMrgUnInit();
}

// A manager is being made (its construction loads the host's library) while another one,
// kept alive past its last UnInit, goes with the host's last reference, which may happen
// under the platform's loader lock: the release needs only the brief lifetime mutex,
// which a construction never holds, and comes back at once. An Init that comes meanwhile
// waits for the first and takes its reference on the new manager.
TEST_F(LifetimeTest, AManagersConstructionHoldsNothingAReleaseNeeds) {
  ZOLServiceMrgInit();
  IServiceMgrEx* old = AcqireEx();
  ASSERT_NE(old, nullptr);
  old->AddRef();  // as a guarded service holds it
  ZOLServiceMrgUnInit();

  LogCapture log;
  VigiloTestHoldCreate(1);
  std::thread first([] { ZOLServiceMrgInit(); });
  ASSERT_TRUE(testing_support::WaitUntil([] { return VigiloTestCreateWaiting() == 1; }));
  std::thread second([] { ZOLServiceMrgInit(); });
  testing_support::WithinBound(
      "a release while a manager is made", [old] { EXPECT_EQ(old->Release(), 0); },
      [] { VigiloTestHoldCreate(0); });
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  VigiloTestHoldCreate(0);
  first.join();
  second.join();
  EXPECT_EQ(log.Count(Position(logpos::kLifectrlInitUnmatched) + " should not happen!"), 0);
  EXPECT_EQ(ServiceMgrInitCount(), 2);
  ASSERT_NE(AcqireEx(), nullptr);
  EXPECT_EQ(AcqireEx()->AddRef(), 2);  // one reference per Init
  AcqireEx()->Release();
}

TEST(ManagerObject, AddRefAndReleaseAnswerTheCountAndDestroyAtZero) {
  auto* mgr = new ServiceMgr();
  EXPECT_EQ(mgr->AddRef(), 0);
  EXPECT_EQ(mgr->AddRef(), 1);
  LogCapture log;
  EXPECT_EQ(mgr->Release(), 1);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(mgr->Release(), 0);
  std::vector<testing_support::LogLine> lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), (testing_support::LogLine{4, "mgr", "ZOL Service Mrg uninit begin"}));
  EXPECT_EQ(lines.back(), (testing_support::LogLine{4, "mgr", "ZOL Service Mrg uninit  end"}));
}

TEST(ManagerObject, ReservedOperationsLogOnePositionLineAndAnswerAFixedValue) {
  struct Case {
    const char* name;
    std::function<int(IServiceMgr*)> call;
    logpos::Position position;
    int result;
  };
  const Case cases[] = {
      {"Reserved1", [](IServiceMgr* m) { return m->Reserved1(); }, logpos::kMgrReserved1, 0},
      {"Reserved3", [](IServiceMgr* m) { return m->Reserved3(); }, logpos::kMgrReserved3, 0},
      {"Reserved4", [](IServiceMgr* m) { return m->Reserved4(); }, logpos::kMgrReserved4, 0},
      {"Reserved5", [](IServiceMgr* m) { return m->Reserved5(); }, logpos::kMgrReserved5, 0},
      {"Reserved6", [](IServiceMgr* m) { return m->Reserved6(); }, logpos::kMgrReserved6, -1},
      {"Reserved7", [](IServiceMgr* m) { return m->Reserved7(); }, logpos::kMgrReserved7, -1},
      {"Reserved11", [](IServiceMgr* m) { return m->Reserved11() ? 1 : 0; }, logpos::kMgrReserved11,
       1},
  };
  ServiceMgr* mgr = CreateServiceMgr();
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.call(mgr), c.result) << c.name;
    EXPECT_EQ(log.Lines(),
              (std::vector<testing_support::LogLine>{{6, "mgr", Position(c.position)}}))
        << c.name;
  }
  mgr->Release();
}

TEST(ManagerObject, ConfigurationStoreStaysTheSameAcrossInit) {
  ServiceMgr* mgr = CreateServiceMgr();
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  IServiceCfg* before = mgr->GetServiceCfg();
  ASSERT_NE(before, nullptr);
  mgr->Init("no-such-directory");
  EXPECT_EQ(mgr->GetServiceCfg(), before);
  mgr->Release();
}

TEST(ManagerObject, IdleReleaseWithoutServicesStillFlushesTwice) {
  ServiceMgr* mgr = CreateServiceMgr();
  LogCapture log;
  EXPECT_EQ(mgr->ReleaseIdleServices(), 0);
  EXPECT_EQ(log.Flushes(), 2);
  EXPECT_EQ(mgr->ReportAliveSessions(), 0);
  EXPECT_TRUE(log.Lines().empty());
  mgr->Release();
}

TEST(ManagerObject, ConstructionAndDestructionStartAndStopTheResourceMonitorOnce) {
  testing_support::VigiloReset();
  ServiceMgr* mgr = CreateServiceMgr();
  EXPECT_EQ(testing_support::VigiloCount(kVigiloCreate), 1);
  EXPECT_EQ(testing_support::VigiloCalls().front().level, 0);
  EXPECT_EQ(testing_support::VigiloCount(kVigiloDestroy), 0);
  mgr->Release();
  EXPECT_EQ(testing_support::VigiloCount(kVigiloCreate), 1);
  EXPECT_EQ(testing_support::VigiloCount(kVigiloDestroy), 1);
}

// Host threads bring the manager up and down while others acquire it and take and give
// back references as guarded services do. Run under ThreadSanitizer this shows the
// lifetime variables are free of data races; everywhere it shows nothing is lost.
TEST_F(LifetimeTest, ConcurrentInitAcqireAndUnInit) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> references{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&references, t] {
      for (int i = 0; i < kRounds; ++i) {
        ZOLServiceMrgInit();
        if (IServiceMgr* mgr = ZOLServiceMrgAcqire()) {
          if ((i + t) % 2 == 0) mgr->GetServiceCfg();
        }
        // A reference taken as a guarded service takes it, on the manager its shell
        // belongs to.
        auto* held = static_cast<ServiceMgr*>(ZOLServiceMrgAcqire());
        if (held != nullptr && held->TryAddRef()) {
          ++references;
          held->Release();
          --references;
        }
        ZOLServiceMrgUnInit();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(references.load(), 0);
  EXPECT_EQ(ServiceMgrInitCount(), 0);
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
  EXPECT_EQ(testing_support::ManagersAlive(), 0);
}

}  // namespace
}  // namespace service
