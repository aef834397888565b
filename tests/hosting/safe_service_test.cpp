// The guarded service: manager references, answers once the wrap is gone, the lines
// after the host's last uninit, and shared sessions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "service/manager/hosting/safe_service_impl.h"
#include "service/manager/hosting/service_wrap.h"
#include "tests/hosting/hosting_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/manager_scope.h"

// The session ledger allocates its tables with the non-throwing array new: this test
// program can make the next such allocation of a thread fail.
namespace {
thread_local bool g_failNextNothrowArray = false;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNextNothrowArray) {
    g_failNextNothrowArray = false;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void* operator new[](std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

namespace service {
namespace {

using fake_module::FakeModule;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::ManagerRefs;
using testing_support::ManagerScope;
using testing_support::Position;
using Lines = std::vector<std::string>;

class SafeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok()) << module_.path() << ": " << module_.LoadError();
    record_ = hosting_test::FindRecord(module_, PlaybackServiceGuid);
    ASSERT_NE(record_, nullptr);
    manager_ = std::make_unique<ManagerScope>();
    ASSERT_NE(manager_->mgr(), nullptr);
    // The wrap as its shell would hold it.
    wrap_ = ServiceWrap::Create(record_->createService(), record_->destroyService, "wrapnick");
    ASSERT_NE(wrap_, nullptr);
    baseRefs_ = ManagerRefs();
  }

  void TearDown() override {
    wrap_.reset();
    manager_.reset();
    EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);
    EXPECT_EQ(module_.Count(kFakeCountAliveServices), 0);
    EXPECT_EQ(module_.Count(kFakeCountAliveSessions), 0);
  }

  std::shared_ptr<safeService> Guarded() {
    return safeService::Create(wrap_, "guardnick", manager_->owner(), {});
  }
  int Count(FakeCounter counter) const { return module_.Count(counter); }

  FakeModule module_{"svcplayback"};
  const ServiceModuleInfo* record_ = nullptr;
  std::unique_ptr<ManagerScope> manager_;
  std::shared_ptr<ServiceWrap> wrap_;
  int64_t baseRefs_ = 0;
};

// No manager, or one whose count has already reached zero (it is on its way out and must
// not be revived): nothing is made and no reference is taken.
TEST(SafeServiceCreation, WithoutALiveManagerGivesNothingAndTakesNoReference) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok());
  const ServiceModuleInfo* record = hosting_test::FindRecord(module, PlaybackServiceGuid);
  ASSERT_NE(record, nullptr);
  std::shared_ptr<IService> wrap =
      ServiceWrap::Create(record->createService(), record->destroyService, "wrapnick");
  ASSERT_EQ(ZOLServiceMrgAcqire(), nullptr);

  auto* atZero = new ServiceMgr();  // count 0, as after its last Release
  for (ServiceMgr* mgr : {static_cast<ServiceMgr*>(nullptr), atZero}) {
    LogCapture log;
    EXPECT_EQ(safeService::Create(wrap, "guardnick", mgr, {}), nullptr);
    EXPECT_EQ(log.Lines(),
              (std::vector<LogLine>{{6, "mgr", Position(logpos::kSafeServiceNoManager)},
                                    {6, "mgr", Position(logpos::kSafeServiceNotCreated)}}));
  }
  EXPECT_EQ(atZero->AddRef(), 0);  // still at zero: nothing was added
  EXPECT_EQ(atZero->Release(), 0);
}

TEST_F(SafeServiceTest, HoldsOneManagerReferenceAndOneMorePerLiveSession) {
  auto guarded = Guarded();
  ASSERT_NE(guarded, nullptr);
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 1);

  ISession* first = guarded->CreateSession(nullptr);
  ISession* second = guarded->CreateSession(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 3);
  EXPECT_EQ(guarded->GetSessionCount(), 2);
  EXPECT_EQ(wrap_->SessionCount(), 2);

  // A null session reaches the wrap (-1) and changes nothing here.
  EXPECT_EQ(guarded->DestroySession(nullptr), -1);
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 3);
  EXPECT_EQ(guarded->GetSessionCount(), 2);

  EXPECT_EQ(guarded->DestroySession(first), 0);
  EXPECT_EQ(guarded->DestroySession(second), 0);
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 1);
  EXPECT_EQ(guarded->GetSessionCount(), 0);
  guarded.reset();
  EXPECT_EQ(ManagerRefs(), baseRefs_);
}

TEST_F(SafeServiceTest, PassesCallsToTheWrapAndAnswersQueriesItself) {
  auto guarded = Guarded();
  EXPECT_STREQ(guarded->GetNick(), "wrapnick");

  FakeModuleConfig config;
  config.applyParamResult = 0;
  module_.Configure(config);
  auto* param = reinterpret_cast<IServiceParam*>(&config);
  EXPECT_FALSE(guarded->ApplyServiceParam(param));
  EXPECT_EQ(module_.LastAppliedParam(), param);

  int callerArgument = 0;
  ISession* session = guarded->CreateSession(&callerArgument);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(module_.LastCreateSessionArg(), nullptr);

  int32_t value = 9;
  EXPECT_EQ(guarded->QueryValue(1, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(guarded->QueryValue(1, nullptr), 0);
  value = 9;
  EXPECT_EQ(guarded->QueryValueEx(1, 2, &value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(guarded->QueryValueEx(1, 2, nullptr), 1);
  EXPECT_EQ(Count(kFakeCountQueryValue), 0);

  LogCapture log;
  EXPECT_FALSE(guarded->SetParameter(&value, &value));  // the wrap refuses it
  EXPECT_EQ(guarded->DestroySessionShared(nullptr), 0);
  guarded->ReportAliveSessions();
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{6, "mgr", Position(logpos::kWrapSetParameter)},
                                               {6, "mgr", "guardnick still has 1 session alive"}}));

  EXPECT_EQ(guarded->DestroySession(session), 0);
  log.Clear();
  guarded->ReportAliveSessions();
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SafeServiceTest, OnceTheWrapIsGoneCallsFailWithALineAndChangeNoReference) {
  auto guarded = Guarded();
  const int64_t refs = ManagerRefs();
  wrap_.reset();  // the shell lets go; no session is alive, so the raw service goes too
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);

  LogCapture log;
  int notASession = 0;
  EXPECT_EQ(guarded->CreateSession(nullptr), nullptr);
  EXPECT_EQ(guarded->CreateSessionShared(nullptr), nullptr);
  EXPECT_EQ(guarded->DestroySession(reinterpret_cast<ISession*>(&notASession)), -1);
  EXPECT_EQ(guarded->GetNick(), nullptr);
  EXPECT_FALSE(guarded->ApplyServiceParam(nullptr));
  EXPECT_FALSE(guarded->SetParameter(nullptr, nullptr));
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                             {6, "mgr", Position(logpos::kSafeServiceCreateSessionReleased)},
                             {6, "mgr", Position(logpos::kSafeServiceCreateSessionReleased)},
                             {6, "mgr", "service::safeService::DestroySession nick[guardnick]"},
                             {6, "mgr", Position(logpos::kSafeServiceGetNickReleased)},
                             {6, "mgr", Position(logpos::kSafeServiceApplyParamReleased)},
                             {6, "mgr", Position(logpos::kSafeServiceSetParameterReleased)}}));

  log.Clear();
  int32_t value = 9;
  EXPECT_EQ(guarded->GetSessionCount(), 0);
  EXPECT_EQ(guarded->QueryValue(1, &value), 0);
  EXPECT_EQ(guarded->QueryValueEx(1, 2, &value), 1);
  guarded->ReportAliveSessions();
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(ManagerRefs(), refs);
  EXPECT_EQ(Count(kFakeCountCreateSession), 0);
  EXPECT_EQ(Count(kFakeCountDestroySession), 0);
}

TEST_F(SafeServiceTest, AfterTheLastUninitCallsAreCarriedOutAndLogged) {
  auto guarded = Guarded();
  manager_->UnInit();  // the host's last uninit: the guarded service keeps the manager
  EXPECT_EQ(ZOLServiceMrgAcqire(), nullptr);

  LogCapture log;
  ISession* session = guarded->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(guarded->SetParameter(nullptr, nullptr));
  EXPECT_EQ(guarded->DestroySession(session), 0);
  EXPECT_EQ(
      log.Lines(),
      (std::vector<LogLine>{
          {6, "mgr", "service::safeService::CreateSession nick[guardnick] after mgr uninit()"},
          {6, "mgr", "service::safeService::SetParameter nick[guardnick] after mgr uninit()"},
          {6, "mgr", Position(logpos::kWrapSetParameter)},
          {5, "mgr", "service::safeService::DestroySession nick[guardnick] after mgr uninit()"}}));
  EXPECT_EQ(Count(kFakeCountCreateSession), 1);
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);

  // The guarded service held the last manager reference.
  log.Clear();
  guarded.reset();
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 1);
}

TEST_F(SafeServiceTest, ASharedSessionKeepsItsGuardedServiceAndIsDestroyedOnce) {
  auto guarded = Guarded();
  std::shared_ptr<ISession> shared = guarded->CreateSessionShared(nullptr);
  ASSERT_NE(shared, nullptr);
  std::shared_ptr<ISession> copy = shared;
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 2);

  std::weak_ptr<safeService> watch = guarded;
  guarded.reset();  // the host drops the service but keeps the session
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 2);

  shared.reset();
  EXPECT_EQ(Count(kFakeCountDestroySession), 0);
  copy.reset();
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ManagerRefs(), baseRefs_);
  EXPECT_EQ(wrap_->SessionCount(), 0);

  // A null session in a shared pointer holds nothing and destroys nothing.
  FakeModuleConfig config;
  config.createSessionNull = 1;
  module_.Configure(config);
  guarded = Guarded();
  shared = guarded->CreateSessionShared(nullptr);
  EXPECT_EQ(shared, nullptr);
  shared.reset();
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 1);
}

// A wrap that its shell lets go while sessions are alive is kept by the guarded service
// until the last of them is destroyed, and then destroyed with its raw service.
TEST_F(SafeServiceTest, AWrapDroppedWithLiveSessionsGoesWithTheLastSession) {
  auto guarded = Guarded();
  ISession* first = guarded->CreateSession(nullptr);
  ASSERT_NE(first, nullptr);
  std::weak_ptr<ServiceWrap> watch = wrap_;
  wrap_.reset();
  EXPECT_FALSE(watch.expired());

  ISession* second = guarded->CreateSession(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(guarded->DestroySession(first), 0);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(Count(kFakeCountDestroyService), 0);

  LogCapture log;
  EXPECT_EQ(guarded->DestroySession(second), 0);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(log.Texts(), (Lines{"service::ServiceWrap::~ServiceWrap nick[wrapnick] begin",
                                "service::ServiceWrap::~ServiceWrap nick[wrapnick] end"}));
  EXPECT_EQ(ManagerRefs(), baseRefs_ + 1);
  EXPECT_EQ(guarded->CreateSession(nullptr), nullptr);  // now it is gone for good
}

// No memory for a session's record: the session is refused with its line and given back
// to the module at once, from CreateSession and CreateSessionShared alike; nothing is
// counted and no exception leaves the service.
TEST_F(SafeServiceTest, ASessionWhoseRecordCannotBeAllocatedIsRefused) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "CreateSessionShared" : "CreateSession");
    auto guarded = Guarded();  // a new ledger: its first session needs a table
    ASSERT_NE(guarded, nullptr);
    LogCapture log;
    g_failNextNothrowArray = true;
    if (shared) {
      EXPECT_EQ(guarded->CreateSessionShared(nullptr), nullptr);
    } else {
      EXPECT_EQ(guarded->CreateSession(nullptr), nullptr);
    }
    g_failNextNothrowArray = false;
    EXPECT_EQ(log.Count(Position(logpos::kSafeServiceSessionNotRecorded)), 1);
    EXPECT_EQ(Count(kFakeCountCreateSession), Count(kFakeCountDestroySession));
    EXPECT_EQ(Count(kFakeCountAliveSessions), 0);
    EXPECT_EQ(guarded->GetSessionCount(), 0);
    EXPECT_EQ(wrap_->SessionCount(), 0);
    EXPECT_EQ(ManagerRefs(), baseRefs_ + 1);
    // The next one finds memory again.
    ISession* session = guarded->CreateSession(nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(guarded->DestroySession(session), 0);
  }
}

}  // namespace
}  // namespace service
