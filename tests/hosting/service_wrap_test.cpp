// The wrapper around a module's raw service, driven through a real loaded fake module.
#include "service/manager/hosting/service_wrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostlib_test_api.h"
#include "tests/hosting/hosting_support.h"
#include "tests/support/host_records.h"
#include "tests/support/log_capture.h"

namespace service {
namespace {

using fake_module::FakeModule;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::Position;
using Lines = std::vector<std::string>;

// The bracket lines the destructor logs, under the wrap's own nick, when no session is alive and
// it hands the raw service to destroyService.
const char kBegin[] = "service::ServiceWrap::~ServiceWrap nick[wrapnick] begin";
const char kEnd[] = "service::ServiceWrap::~ServiceWrap nick[wrapnick] end";

// Loads the fake "svcplayback" module and finds its record for PlaybackServiceGuid. Each test
// makes raw services with the record's createService and wraps them with the record's
// destroyService under the nick "wrapnick".
class ServiceWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every later step calls into the loaded module, so a failed load stops the test and reports
    // the path and the loader's error.
    ASSERT_TRUE(module_.ok()) << module_.path() << ": " << module_.LoadError();
    // The helpers dereference record_, so a missing record must stop the test here.
    record_ = hosting_test::FindRecord(module_, PlaybackServiceGuid);
    ASSERT_NE(record_, nullptr);
    // Clears the resource monitor's recorded calls, so that VigiloCalls()[0] in a test is that
    // test's first call.
    testing_support::VigiloReset();
  }

  // The raw service belongs to the caller until a wrap takes it; tests whose wrap never destroys
  // it call destroyService themselves.
  IService* NewRaw() { return record_->createService(); }
  std::shared_ptr<ServiceWrap> Wrap(IService* raw) {
    return ServiceWrap::Create(raw, record_->destroyService, "wrapnick");
  }
  int Count(FakeCounter counter) const { return module_.Count(counter); }
  void Configure(const FakeModuleConfig& config) { module_.Configure(config); }

  FakeModule module_{"svcplayback"};
  const ServiceModuleInfo* record_ = nullptr;
};

TEST_F(ServiceWrapTest, RefusesANullServiceOrAnEmptyNickAndDestroysNothing) {
  IService* raw = NewRaw();
  struct Case {
    IService* raw;
    const char* nick;
  };
  // Each case has exactly one bad input: a null service with a good nick, or a real service with
  // an empty nick.
  for (const Case& c : {Case{nullptr, "wrapnick"}, Case{raw, ""}}) {
    LogCapture log;
    // The refusal logs two position lines, then the destructor runs its brackets under "no nick
    // yet", because the nick is never set.
    EXPECT_EQ(ServiceWrap::Create(c.raw, record_->destroyService, c.nick), nullptr);
    // The refused wrap is dropped at once, holding no raw service.
    EXPECT_EQ(log.Lines(),
              (std::vector<LogLine>{
                  {6, "mgr", Position(logpos::kWrapNoService)},
                  {6, "mgr", Position(logpos::kWrapNotCreated)},
                  {4, "mgr", "service::ServiceWrap::~ServiceWrap nick[no nick yet] begin"},
                  {4, "mgr", "service::ServiceWrap::~ServiceWrap nick[no nick yet] end"}}));
  }
  // The refused wrap never calls destroyService, even in the second case, where the service was
  // real.
  EXPECT_EQ(Count(kFakeCountDestroyService), 0);
  record_->destroyService(raw);
}

TEST_F(ServiceWrapTest, ForwardsWhatTheModuleAnswersAndRefusesTheRest) {
  auto wrap = Wrap(NewRaw());
  ASSERT_NE(wrap, nullptr);
  EXPECT_STREQ(wrap->GetNick(), "wrapnick");  // its own nick, not the module's

  FakeModuleConfig config;
  config.applyParamResult = 0;
  config.queryValueResult = 11;
  config.queryValueOut = 12;
  Configure(config);
  auto* param = reinterpret_cast<IServiceParam*>(&config);  // opaque: only passed on
  EXPECT_FALSE(wrap->ApplyServiceParam(param));
  EXPECT_EQ(module_.LastAppliedParam(), param);
  int32_t value = 0;
  // Key 3 is forwarded: the module's result 11 is returned and its output 12 is written through
  // the pointer.
  EXPECT_EQ(wrap->QueryValue(3, &value), 11);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(Count(kFakeCountQueryValue), 1);

  LogCapture log;
  value = 9;
  // Not forwarded: the call returns -1 and logs a line, and value keeps 9.
  EXPECT_EQ(wrap->QueryValueEx(1, 2, &value), -1);
  EXPECT_EQ(value, 9);
  EXPECT_FALSE(wrap->SetParameter(&value, &value));
  // Refused too, but the argument is still let go: as the last reference to a shared
  // session it destroys that session.
  std::shared_ptr<ISession> shared = wrap->CreateSessionShared(nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(wrap->DestroySessionShared(std::move(shared)), -1);
  // The session count is back to 0 because the shared session was released inside the refused
  // call.
  EXPECT_EQ(wrap->SessionCount(), 0);
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);
  // Only the refused calls log, one level-6 position line each, in call order.
  EXPECT_EQ(log.Lines(),
            (std::vector<LogLine>{{6, "mgr", Position(logpos::kWrapQueryValueEx)},
                                  {6, "mgr", Position(logpos::kWrapSetParameter)},
                                  {6, "mgr", Position(logpos::kWrapDestroySessionShared)}}));
}

TEST_F(ServiceWrapTest, CountsSessionsAndReportsEachToTheResourceMonitor) {
  auto wrap = Wrap(NewRaw());
  FakeModuleConfig config;
  // A result of 3 lets the test tell the module's own answer from a value the wrap could make up.
  config.destroySessionResult = 3;
  Configure(config);

  int callerArgument = 0;
  ISession* first = wrap->CreateSession(&callerArgument);
  ISession* second = wrap->CreateSession(&callerArgument);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(module_.LastCreateSessionArg(), nullptr);  // never the caller's argument
  EXPECT_EQ(wrap->SessionCount(), 2);

  EXPECT_EQ(wrap->DestroySession(first), 3);  // the module's result
  EXPECT_EQ(wrap->SessionCount(), 1);
  // Each created session is reported to the monitor as an Add under the wrap's nick, and each
  // destroyed one as a Remove, in call order: Add first, Add second, Remove first.
  auto calls = testing_support::VigiloCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].call, kVigiloAdd);
  EXPECT_EQ(calls[0].name, "wrapnick");
  EXPECT_EQ(calls[0].resource, first);
  EXPECT_EQ(calls[1].call, kVigiloAdd);
  EXPECT_EQ(calls[1].resource, second);
  EXPECT_EQ(calls[2].call, kVigiloRemove);
  EXPECT_EQ(calls[2].name, "wrapnick");
  EXPECT_EQ(calls[2].resource, first);

  EXPECT_EQ(wrap->DestroySession(second), 3);
  EXPECT_EQ(wrap->SessionCount(), 0);
  // Both destroys reached the module, which has no session left alive.
  EXPECT_EQ(Count(kFakeCountAliveSessions), 0);
}

TEST_F(ServiceWrapTest, NullSessionsChangeNoCountAndReachNoMonitor) {
  auto wrap = Wrap(NewRaw());
  FakeModuleConfig config;
  // Makes the module's createSession answer null.
  config.createSessionNull = 1;
  Configure(config);

  EXPECT_EQ(wrap->CreateSession(nullptr), nullptr);
  std::shared_ptr<ISession> shared = wrap->CreateSessionShared(nullptr);
  EXPECT_EQ(shared, nullptr);
  shared.reset();  // a shared pointer around a null session calls nothing
  // A null session is refused with -1 before the module is called, as the destroy count of 0 below
  // shows.
  EXPECT_EQ(wrap->DestroySession(nullptr), -1);

  EXPECT_EQ(wrap->SessionCount(), 0);
  // Both creates reached the module, yet the count stays at 0 because each answer was null.
  EXPECT_EQ(Count(kFakeCountCreateSession), 2);
  EXPECT_EQ(Count(kFakeCountDestroySession), 0);
  EXPECT_TRUE(testing_support::VigiloCalls().empty());
}

TEST_F(ServiceWrapTest, ASessionItDidNotMakeStillLowersTheCountAndReachesTheModule) {
  IService* raw = NewRaw();
  auto wrap = Wrap(raw);
  int notASession = 0;
  auto* foreign = reinterpret_cast<ISession*>(&notASession);
  // The session is passed to the module unchecked, and the fake module answers kFakeUnknownObject.
  EXPECT_EQ(wrap->DestroySession(foreign), kFakeUnknownObject);
  // The wrap lowers its count on every DestroySession that reaches the module, so the count drops
  // from 0 to -1.
  EXPECT_EQ(wrap->SessionCount(), -1);
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);
  ASSERT_EQ(testing_support::VigiloCount(kVigiloRemove), 1);
  EXPECT_EQ(testing_support::VigiloCalls()[0].resource, foreign);

  // With a count other than zero the wrap leaves the raw service alone.
  LogCapture log;
  wrap.reset();
  // The destructor logs the count, here -1, and skips destroyService.
  EXPECT_EQ(log.Texts(), (Lines{"service::ServiceWrap::~ServiceWrap still has -1 session alive! "
                                "no release!!!! [wrapnick]"}));
  EXPECT_EQ(Count(kFakeCountDestroyService), 0);
  record_->destroyService(raw);
}

TEST_F(ServiceWrapTest, DestroysTheRawServiceOnlyWhenNoSessionIsAlive) {
  {
    auto wrap = Wrap(NewRaw());
    ISession* session = wrap->CreateSession(nullptr);
    wrap->DestroySession(session);
    LogCapture log;
    wrap.reset();
    // After one create and one destroy the count is 0, so the destructor runs its bracket and
    // calls destroyService once.
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, "mgr", kBegin}, {4, "mgr", kEnd}}));
    EXPECT_EQ(Count(kFakeCountDestroyService), 1);
    EXPECT_EQ(Count(kFakeCountAliveServices), 0);
  }

  IService* raw = NewRaw();
  auto wrap = Wrap(raw);
  ISession* kept = wrap->CreateSession(nullptr);
  ISession* gone = wrap->CreateSession(nullptr);
  wrap->DestroySession(gone);
  LogCapture log;
  wrap.reset();
  // With one session still alive, only the warning line is logged: no bracket and no
  // destroyService.
  EXPECT_EQ(log.Lines(),
            (std::vector<LogLine>{{4, "mgr",
                                   "service::ServiceWrap::~ServiceWrap still has 1 session "
                                   "alive! no release!!!! [wrapnick]"}}));
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);  // still only the first wrap's
  // The module's objects are left to their owner; the test cleans them up.
  EXPECT_EQ(raw->DestroySession(kept), 0);
  record_->destroyService(raw);
}

TEST_F(ServiceWrapTest, ASharedSessionIsDestroyedOnceAndKeepsItsWrapUntilThen) {
  auto wrap = Wrap(NewRaw());
  std::shared_ptr<ISession> shared = wrap->CreateSessionShared(nullptr);
  ASSERT_NE(shared, nullptr);
  std::shared_ptr<ISession> copy = shared;
  EXPECT_EQ(wrap->SessionCount(), 1);

  std::weak_ptr<ServiceWrap> watch = wrap;
  wrap.reset();  // the owner lets go while the session is out
  // The shared session's deleter keeps a reference to the wrap, so the wrap outlives its owner's
  // reset.
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(Count(kFakeCountDestroyService), 0);

  shared.reset();
  EXPECT_EQ(Count(kFakeCountDestroySession), 0);
  LogCapture log;
  copy.reset();
  EXPECT_EQ(Count(kFakeCountDestroySession), 1);
  EXPECT_TRUE(watch.expired());
  // The session was given back first, so the wrap found none alive and destroyed the
  // raw service.
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);
  // The destructor's brackets are logged during copy.reset(), so the deleter's reference was the
  // wrap's last one.
  EXPECT_EQ(log.Texts(), (Lines{kBegin, kEnd}));
}

}  // namespace
}  // namespace service
