// The module shell against real loaded libraries: loading, the record walk, service and
// parameter creation, idle release and destruction, with every failure line.
#include "service/manager/hosting/service_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/hosting/hosting_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/manager_scope.h"
#include "tests/support/test_paths.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using fake_module::CallActions;
using fake_module::FakeModule;
using fake_module::ModulePath;
using hosting_test::TestCfg;
using hosting_test::TestStore;
using testing_support::Gate;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::ManagerRefs;
using testing_support::ManagerScope;
using testing_support::Position;
using testing_support::WithinBound;
using Lines = std::vector<std::string>;

const std::string kShellSource = "service/manager/shell/service_shell.cpp";

// The module events the fake modules report, in order, for every module.
class EventLog {
 public:
  static EventLog& Get() {
    static EventLog* log = new EventLog();  // modules may report until the process ends
    return *log;
  }
  static void Hook(const char* /*base*/, const char* event, void* /*context*/) {
    EventLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex_);
    log.events_.emplace_back(event);
  }
  Lines Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Lines events;
    events.swap(events_);
    return events;
  }

 private:
  std::mutex mutex_;
  Lines events_;
};

// The log lines other than the library's "load %s begin" / "load %s end".
Lines WithoutLoadLines(const LogCapture& log) {
  Lines texts;
  for (const std::string& text : log.Texts()) {
    if (text.rfind("load ", 0) != 0) texts.push_back(text);
  }
  return texts;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(playback_.ok()) << playback_.path() << ": " << playback_.LoadError();
    ASSERT_NE(manager_.mgr(), nullptr);
  }
  void TearDown() override {
    // Every guarded service the test made is gone again.
    EXPECT_EQ(ManagerRefs(), 1);
  }

  std::shared_ptr<ServiceShell> Shell(const std::string& path, const char* guid) {
    return CreateServiceShell(path.c_str(), guid, &cfg_, &store_, manager_.owner());
  }
  std::shared_ptr<ServiceShell> PlaybackShell() {
    return Shell(playbackPath_, PlaybackServiceGuid);
  }
  int Count(FakeCounter counter) const { return playback_.Count(counter); }

  ManagerScope manager_;
  TestCfg cfg_;
  TestStore store_;
  const std::string playbackPath_ = ModulePath("svcplayback");
  FakeModule playback_{"svcplayback"};
};

TEST_F(ShellTest, CreationRefusesANullArgumentAndTouchesNoLibrary) {
  const char* path = playbackPath_.c_str();
  const char* guid = PlaybackServiceGuid;
  ServiceMgr* owner = manager_.owner();
  struct Case {
    const char* library;
    const char* guid;
    IServiceCfg* cfg;
    ServiceResourceStore* store;
    ServiceMgr* owner;
  };
  const Case cases[] = {{nullptr, guid, &cfg_, &store_, owner},
                        {path, nullptr, &cfg_, &store_, owner},
                        {path, guid, nullptr, &store_, owner},
                        {path, guid, &cfg_, nullptr, owner},
                        {path, guid, &cfg_, &store_, nullptr}};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(CreateServiceShell(c.library, c.guid, c.cfg, c.store, c.owner), nullptr);
    // The refused shell is destroyed at once, as any shell is.
    EXPECT_EQ(
        log.Lines(),
        (std::vector<LogLine>{
            {6, "mgr", Position(logpos::kShellArgumentMissing)},
            {6, "mgr", Position(logpos::kShellNotCreated)},
            {4, "mgr", "service::ServiceShellImpl::~ServiceShellImpl nick[none][] released ok."}}));
  }

  LogCapture log;
  auto shell = PlaybackShell();
  ASSERT_NE(shell, nullptr);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(store_.Finds(playbackPath_), 0);
  EXPECT_EQ(Count(kFakeCountGetInfo), 0);
}

TEST_F(ShellTest, FirstRequestLoadsAndDescribesOnceThenHandsOutTheSameService) {
  LogCapture log;
  auto shell = PlaybackShell();
  std::shared_ptr<IService> first = shell->GetService();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shell->GetService(), first);
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, "mgr", "load " + playbackPath_ + " begin"},
                                               {4, "mgr", "load " + playbackPath_ + " end"}}));
  EXPECT_EQ(store_.Adds(playbackPath_), 1);
  EXPECT_EQ(Count(kFakeCountGetInfo), 1);
  EXPECT_EQ(Count(kFakeCountInit), 1);
  EXPECT_EQ(playback_.LastInitCfg(), static_cast<IServiceCfg*>(&cfg_));
  EXPECT_EQ(Count(kFakeCountCreateService), 1);
  EXPECT_STREQ(first->GetNick(), "svcplayback");
  EXPECT_EQ(ManagerRefs(), 2);  // the guarded service's own reference
}

TEST_F(ShellTest, ASecondShellOfTheSameLibraryFindsItInTheStore) {
  auto first = PlaybackShell();
  auto second = Shell(playbackPath_, PlaybackServiceGuid2);
  ASSERT_NE(first->GetService(), nullptr);

  LogCapture log;
  std::shared_ptr<IService> service = second->GetService();
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(log.Matching("load ").empty());
  EXPECT_EQ(store_.Adds(playbackPath_), 1);
  EXPECT_EQ(Count(kFakeCountGetInfo), 2);  // each shell describes its own key
  EXPECT_EQ(Count(kFakeCountCreateService), 2);
}

TEST_F(ShellTest, ALibraryThatCannotBeLoadedIsTriedAgainOnEveryRequest) {
  testing_support::TempDir dir;
  const std::string missing = dir.Utf8() + "/absent" + os::kModuleSuffix;
  const std::string notALibrary = dir.Utf8() + "/garbage" + os::kModuleSuffix;
  std::ofstream(dir.path() / ("garbage" + std::string(os::kModuleSuffix)))
      << "this is not a library\n";

  for (const std::string& path : {missing, notALibrary}) {
    SCOPED_TRACE(path);
    auto shell = Shell(path, PlaybackServiceGuid);
    // The platform's reason, at the end of the 181 line, is left out here.
    const std::string reasonHead = kShellSource + "[181] dll[" + path + "] reason[";
    const Lines loadFailed = {"load " + path + " begin",
                              kShellSource + "[180] load " + path + " failed", reasonHead};
    LogCapture log;
    EXPECT_EQ(shell->GetService(), nullptr);
    EXPECT_EQ(shell->GetService(), nullptr);
    EXPECT_EQ(shell->GetServiceParam(), nullptr);
    Lines expected;
    for (const char* after : {"257", "257", "289"}) {
      expected.insert(expected.end(), loadFailed.begin(), loadFailed.end());
      expected.push_back(kShellSource + "[" + after + "]");
    }
    Lines texts = log.Texts();
    for (std::string& text : texts) {
      if (text.compare(0, reasonHead.size(), reasonHead) == 0) text.erase(reasonHead.size());
    }
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(log.Matching("failed")[0].level, 6);
    EXPECT_EQ(log.Matching("reason[")[0].level, 6);
    EXPECT_EQ(store_.Adds(path), 0);
  }
}

TEST_F(ShellTest, ALibraryWithoutTheModuleEntryIsLoadedAndRegisteredOnce) {
  const std::string path = fake_module::NoEntryModulePath();
  auto shell = Shell(path, PlaybackServiceGuid);
  LogCapture log;
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(shell->GetServiceParam(), nullptr);
  const std::string notModule = kShellSource + "[191] " + path + " not service modoule!";
  EXPECT_EQ(log.Texts(), (Lines{"load " + path + " begin", "load " + path + " end", notModule,
                                kShellSource + "[257]", notModule, kShellSource + "[257]",
                                notModule, kShellSource + "[289]"}));
  EXPECT_EQ(store_.Adds(path), 1);
}

// What the record walk takes from the records a module hands out.
TEST_F(ShellTest, TheRecordWalkTakesTheFirstCompleteRecordWithTheExactKey) {
  const char* key = PlaybackServiceGuid;
  const char* lowerKey = "6c2ae12d-548f-427a-b2c2-663e9e0cfc89";
  ASSERT_EQ(std::string(key), "6C2AE12D-548F-427A-B2C2-663E9E0CFC89");
  const std::string noRecord = kShellSource + "[225] dll[" + playbackPath_ + "] guid[" + key +
                               "] Required function not provided";
  const std::string skipped = kShellSource + "[208]";
  struct Case {
    const char* name;
    std::vector<FakeRecordSpec> records;
    int nullArray;
    int initResult;
    const char* servedNick;  // null: not served
    Lines lines;             // per request, without the load lines
  };
  const unsigned all = kFakeAllEntries;
  const std::vector<Case> cases = {
      {"key in other letter case", {{lowerKey, "svcplayback", all}}, 0, 1, nullptr, {noRecord}},
      {"only other keys", {{PlaybackServiceGuid2, "svcplayback", all}}, 0, 1, nullptr, {noRecord}},
      {"no records", {}, 0, 1, nullptr, {noRecord}},
      {"count with a null array", {{key, "a", all}, {key, "b", all}}, 1, 1, nullptr, {noRecord}},
      {"records with a null field are skipped",
       {{key, "no destroy", all & ~kFakeDestroyService},
        {nullptr, "no guid", all},
        {key, nullptr, all},
        {key, "no create", all & ~kFakeCreateService},
        {key, "complete", all}},
       0,
       1,
       "complete",
       {skipped, skipped, skipped, skipped}},
      {"the first of two complete records",
       {{key, "first", all}, {key, "second", all}},
       0,
       1,
       "first",
       {}},
      {"an empty nick names everything none",
       {{key, "", all}},
       0,
       1,
       "none",
       {kShellSource + "[242] dll[" + playbackPath_ + "] guid[" + key + "] no nick name!"}},
      {"init returning false",
       {{key, "svcplayback", all}},
       0,
       0,
       "svcplayback",
       {kShellSource + "[231] nick[svcplayback]"}},
      {"no init entry", {{key, "noinit", all & ~kFakeInit}}, 0, 1, "noinit", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    playback_.Reset();
    static const FakeRecordSpec kNoRecord{};
    FakeModuleConfig config;
    config.records = c.records.empty() ? &kNoRecord : c.records.data();
    config.recordCount = static_cast<uint32_t>(c.records.size());
    config.nullArray = c.nullArray;
    config.initResult = c.initResult;
    playback_.Configure(config);

    auto shell = PlaybackShell();
    LogCapture log;
    std::shared_ptr<IService> service = shell->GetService();
    std::shared_ptr<IService> again = shell->GetService();
    if (c.servedNick == nullptr) {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(again, nullptr);
      // Nothing was kept: the second request described the module again.
      Lines twice = c.lines;
      twice.insert(twice.end(), c.lines.begin(), c.lines.end());
      EXPECT_EQ(WithoutLoadLines(log), twice);
      EXPECT_EQ(Count(kFakeCountGetInfo), 2);
      EXPECT_EQ(Count(kFakeCountInit), 0);
      EXPECT_EQ(Count(kFakeCountCreateService), 0);
    } else {
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(again, service);
      EXPECT_EQ(WithoutLoadLines(log), c.lines);
      EXPECT_STREQ(service->GetNick(), c.servedNick);
      EXPECT_EQ(Count(kFakeCountGetInfo), 1);
      const bool hasInit = (c.records[0].entries & kFakeInit) != 0;
      EXPECT_EQ(Count(kFakeCountInit), hasInit ? 1 : 0);
      // The guarded service carries the same name in its own lines.
      ISession* session = service->CreateSession(nullptr);
      log.Clear();
      static_cast<IServiceEx*>(service.get())->ReportAliveSessions();
      EXPECT_EQ(log.Texts(), Lines{std::string(c.servedNick) + " still has 1 session alive"});
      service->DestroySession(session);
    }
    service.reset();
    again.reset();
    log.Clear();
    shell.reset();
    EXPECT_EQ(log.Texts().back(), "service::ServiceShellImpl::~ServiceShellImpl nick[" +
                                      std::string(c.servedNick ? c.servedNick : "none") + "][" +
                                      playbackPath_ + "] released ok.");
  }
}

TEST_F(ShellTest, ANullServiceFromTheModuleIsLoggedExceptForTheGpuService) {
  FakeModule gpu("svcgpu");
  ASSERT_TRUE(gpu.ok());
  struct Case {
    FakeModule* module;
    const char* guid;
    Lines lines;
  };
  const Case cases[] = {{&playback_, PlaybackServiceGuid, {kShellSource + "[96]"}},
                        {&gpu, GpuServiceGuid, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    FakeModuleConfig config;
    config.createServiceNull = 1;
    c.module->Configure(config);
    auto shell = Shell(c.module->path(), c.guid);
    LogCapture log;
    EXPECT_EQ(shell->GetService(), nullptr);
    EXPECT_EQ(WithoutLoadLines(log), c.lines);
    log.Clear();
    EXPECT_EQ(shell->GetService(), nullptr);  // tried again, without describing again
    EXPECT_EQ(log.Texts(), c.lines);
    EXPECT_EQ(c.module->Count(kFakeCountCreateService), 2);
    EXPECT_EQ(c.module->Count(kFakeCountGetInfo), 1);
  }
}

TEST_F(ShellTest, TheParameterObjectReachesOnlyAServiceMadeAfterIt) {
  // Parameter first: the new service receives it.
  auto shell = PlaybackShell();
  std::shared_ptr<IServiceParam> param = shell->GetServiceParam();
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param.get(), playback_.LastParam());
  EXPECT_EQ(shell->GetServiceParam(), param);
  EXPECT_EQ(Count(kFakeCountCreateParam), 1);
  std::shared_ptr<IService> service = shell->GetService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(Count(kFakeCountApplyParam), 1);
  EXPECT_EQ(playback_.LastAppliedParam(), param.get());

  // Service first: it is made without the parameter object, and never gets it later.
  auto other = Shell(playbackPath_, PlaybackServiceGuid2);
  std::shared_ptr<IService> otherService = other->GetService();
  ASSERT_NE(otherService, nullptr);
  ASSERT_NE(other->GetServiceParam(), nullptr);
  EXPECT_EQ(Count(kFakeCountApplyParam), 1);
  EXPECT_NE(other->GetServiceParam(), param);  // each shell has its own
}

TEST_F(ShellTest, ARefusedParameterDestroysTheNewServiceAndFails) {
  FakeModuleConfig config;
  config.applyParamResult = 0;
  playback_.Configure(config);
  auto shell = PlaybackShell();
  ASSERT_NE(shell->GetServiceParam(), nullptr);
  LogCapture log;
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{6, "mgr", Position(logpos::kShellParamRefused)},
                                               {6, "mgr", Position(logpos::kShellParamRefused)}}));
  EXPECT_EQ(Count(kFakeCountCreateService), 2);
  EXPECT_EQ(Count(kFakeCountDestroyService), 2);
  EXPECT_EQ(Count(kFakeCountAliveServices), 0);
}

TEST_F(ShellTest, AModuleWithoutAParameterObjectFailsEveryRequestWithALine) {
  const std::string noParam = "prepare_service_param fail! " + kShellSource + "[296]";
  const char* key = PlaybackServiceGuid;
  struct Case {
    const char* name;
    FakeRecordSpec record;
    int createParamNull;
    Lines lines;
  };
  const Case cases[] = {
      {"no parameter entries", {key, "svcplayback", kFakeServiceEntries}, 0, {noParam}},
      {"createParam without destroyParam",
       {key, "svcplayback", kFakeServiceEntries | kFakeCreateParam},
       0,
       {noParam}},
      {"destroyParam without createParam",
       {key, "svcplayback", kFakeServiceEntries | kFakeDestroyParam},
       0,
       {noParam}},
      {"createParam gives null",
       {key, "svcplayback", kFakeAllEntries},
       1,
       {kShellSource + "[135]", noParam}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    playback_.Reset();
    FakeModuleConfig config;
    config.records = &c.record;
    config.recordCount = 1;
    config.createParamNull = c.createParamNull;
    playback_.Configure(config);
    auto shell = PlaybackShell();
    LogCapture log;
    EXPECT_EQ(shell->GetServiceParam(), nullptr);
    EXPECT_EQ(WithoutLoadLines(log), c.lines);
    log.Clear();
    EXPECT_EQ(shell->GetServiceParam(), nullptr);
    EXPECT_EQ(log.Texts(), c.lines);
    EXPECT_EQ(log.Matching("prepare_service_param")[0].level, 6);
    EXPECT_EQ(Count(kFakeCountCreateParam), c.createParamNull != 0 ? 2 : 0);
    ASSERT_NE(shell->GetService(), nullptr);  // the service is still served
  }
}

TEST_F(ShellTest, ReleaseIfIdleKeepsAServiceWithSessionsAndRemakesOneWithoutDescribing) {
  auto shell = PlaybackShell();
  shell->ReleaseIfIdle();  // nothing made yet: nothing to do

  std::shared_ptr<IService> service = shell->GetService();
  ASSERT_NE(service, nullptr);
  ISession* session = service->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  shell->ReleaseIfIdle();
  EXPECT_EQ(shell->GetService(), service);
  EXPECT_EQ(Count(kFakeCountDestroyService), 0);

  EXPECT_EQ(service->DestroySession(session), 0);
  EXPECT_EQ(ManagerRefs(), 2);
  shell->ReleaseIfIdle();
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);  // the wrap went with the shell's reference
  {
    LogCapture log;
    EXPECT_EQ(service->GetNick(), nullptr);  // the host's copy has expired
    EXPECT_EQ(log.Texts(), Lines{Position(logpos::kSafeServiceGetNickReleased)});
  }
  EXPECT_EQ(ManagerRefs(), 2);  // still held by the host's copy

  // The next request makes a new service, though the host still holds the released one:
  // a released service is never handed out again.
  std::shared_ptr<IService> remade = shell->GetService();
  ASSERT_NE(remade, nullptr);
  EXPECT_NE(remade, service);
  EXPECT_NE(remade->GetNick(), nullptr);
  EXPECT_EQ(shell->GetService(), remade);
  EXPECT_EQ(Count(kFakeCountCreateService), 2);
  EXPECT_EQ(Count(kFakeCountGetInfo), 1);
  EXPECT_EQ(Count(kFakeCountInit), 1);
  EXPECT_EQ(ManagerRefs(), 3);  // the old copy and the new service
  service.reset();
  EXPECT_EQ(ManagerRefs(), 2);
}

// An idle release asked for while another thread holds the shell's lock (here inside
// the module's createParam) does not wait for it: the holder carries it out as it lets
// the lock go.
TEST_F(ShellTest, AnIdleReleaseAskedForUnderAnotherThreadsLockIsDoneByTheHolder) {
  auto shell = PlaybackShell();
  std::weak_ptr<IService> first = shell->GetService();  // cached, and idle
  ASSERT_FALSE(first.expired());
  CallActions actions;
  playback_.SetCallHook(&CallActions::Hook, &actions);
  Gate held;
  int destroyedWhileHeld = -1;
  actions.On("createParam", [&] {
    held.Pass();  // the shell's lock is held here until the test opens the gate
    destroyedWhileHeld = Count(kFakeCountDestroyService);
  });
  std::shared_ptr<IServiceParam> param;
  std::thread holder([&] { param = shell->GetServiceParam(); });
  ASSERT_TRUE(held.WaitUntilEntered());
  WithinBound("ReleaseIfIdleWithoutWaiting", [&] { shell->ReleaseIfIdleWithoutWaiting(); });
  held.Open();
  holder.join();
  playback_.SetCallHook(nullptr, nullptr);
  EXPECT_NE(param, nullptr);
  EXPECT_EQ(destroyedWhileHeld, 0);               // not under the holder's feet ...
  EXPECT_EQ(Count(kFakeCountDestroyService), 1);  // ... but as it let the lock go
  EXPECT_TRUE(first.expired());
  std::shared_ptr<IService> remade = shell->GetService();
  EXPECT_NE(remade, nullptr);
  EXPECT_EQ(Count(kFakeCountCreateService), 2);
}

// A module's createParam that asks for its own service, made and cached already, is
// served the cached service; only one asked for before it is made is refused.
TEST_F(ShellTest, AModuleAskingFromUnderTheLockForItsCachedServiceIsServed) {
  auto shell = PlaybackShell();
  std::shared_ptr<IService> service = shell->GetService();
  ASSERT_NE(service, nullptr);
  CallActions actions;
  playback_.SetCallHook(&CallActions::Hook, &actions);
  std::shared_ptr<IService> fromModule;
  actions.On("createParam", [&] { fromModule = shell->GetService(); });
  LogCapture log;
  std::shared_ptr<IServiceParam> param;
  WithinBound("GetServiceParam", [&] { param = shell->GetServiceParam(); });
  playback_.SetCallHook(nullptr, nullptr);
  EXPECT_NE(param, nullptr);
  EXPECT_EQ(fromModule, service);
  EXPECT_EQ(log.Count(Position(logpos::kShellServiceReentered)), 0);
}

TEST_F(ShellTest, ReportAliveSessionsSpeaksOnlyForLiveSessions) {
  auto shell = PlaybackShell();
  LogCapture log;
  shell->ReportAliveSessions();  // no service yet
  std::shared_ptr<IService> service = shell->GetService();
  shell->ReportAliveSessions();  // no session
  EXPECT_EQ(WithoutLoadLines(log), Lines{});
  ISession* first = service->CreateSession(nullptr);
  ISession* second = service->CreateSession(nullptr);
  shell->ReportAliveSessions();
  EXPECT_EQ(log.Matching("alive"),
            (std::vector<LogLine>{{6, "mgr", "svcplayback still has 2 session alive"}}));
  service->DestroySession(first);
  service->DestroySession(second);
}

TEST_F(ShellTest, DestructionGivesUpTheParameterFirstThenTheServiceAndLogs) {
  auto shell = PlaybackShell();
  ASSERT_NE(shell->GetServiceParam(), nullptr);  // the shell keeps the only reference
  ASSERT_NE(shell->GetService(), nullptr);
  playback_.SetEventHook(&EventLog::Hook, nullptr);
  EventLog::Get().Take();

  LogCapture log;
  shell.reset();
  EXPECT_EQ(EventLog::Get().Take(), (Lines{"destroyParam", "destroyService"}));
  EXPECT_EQ(log.Texts(), (Lines{"service::ServiceWrap::~ServiceWrap nick[svcplayback] begin",
                                "service::ServiceWrap::~ServiceWrap nick[svcplayback] end",
                                "service::ServiceShellImpl::~ServiceShellImpl nick[svcplayback][" +
                                    playbackPath_ + "] released ok."}));
  EXPECT_EQ(Count(kFakeCountAliveParams), 0);
  EXPECT_EQ(Count(kFakeCountAliveServices), 0);
}

// The shell's manager has reached a count of zero (it is being destroyed): a new service
// cannot take its reference.
TEST(ShellWithoutManager, AServiceThatCannotBeGuardedIsDestroyedAtOnce) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok());
  auto* owner = new ServiceMgr();  // count 0
  TestCfg cfg;
  TestStore store;
  auto shell =
      CreateServiceShell(playback.path().c_str(), PlaybackServiceGuid, &cfg, &store, owner);
  LogCapture log;
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(
      WithoutLoadLines(log),
      (Lines{Position(logpos::kSafeServiceNoManager), Position(logpos::kSafeServiceNotCreated),
             Position(logpos::kShellNoGuardedService),
             "service::ServiceWrap::~ServiceWrap nick[svcplayback] begin",
             "service::ServiceWrap::~ServiceWrap nick[svcplayback] end"}));
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(playback.Count(kFakeCountAliveServices), 0);

  // Described once: the next request only makes a new service.
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(playback.Count(kFakeCountGetInfo), 1);
  EXPECT_EQ(playback.Count(kFakeCountCreateService), 2);
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 2);
  shell.reset();
  owner->AddRef();
  owner->Release();
}

// The library name is loaded whole: a name longer than a fixed conversion buffer is not
// cut short, which could load some other library whose path is the cut prefix.
TEST_F(ShellTest, ALongLibraryNameIsNeverLoadedCutShort) {
  testing_support::TempDir dir;
  const std::string suffix = os::kModuleSuffix;
  // A copy of a module whose path is exactly the 259 units a 260-unit buffer keeps.
  const std::size_t keep = 259;
  ASSERT_LT(dir.Utf8().size() + 1 + suffix.size() + 1, keep);
  std::string prefixName(keep - dir.Utf8().size() - 1 - suffix.size(), 'p');
  const std::string prefixPath = dir.Utf8() + "/" + prefixName + suffix;
  ASSERT_EQ(prefixPath.size(), keep);
  std::filesystem::copy_file(ModulePath("svcplayback"),
                             dir.path() / std::filesystem::u8path(prefixName + suffix));
  FakeModule prefix(FakeModule::ByPath{}, prefixPath);
  ASSERT_TRUE(prefix.ok()) << prefix.LoadError();

  const std::string longName = prefixPath + "-and-more" + suffix;  // no such file
  auto shell = Shell(longName, PlaybackServiceGuid);
  LogCapture log;
  EXPECT_EQ(shell->GetService(), nullptr);
  EXPECT_EQ(log.Count(kShellSource + "[180] load " + longName + " failed"), 1);
  EXPECT_EQ(prefix.Count(kFakeCountGetInfo), 0);

#if !defined(_WIN32)
  // And a long name that does exist loads and serves (Windows limits plain paths to 260).
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 4; ++i) deep /= std::string(70, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(ModulePath("svcplayback"), deep / ("svcplayback" + suffix));
  const std::string deepPath = testing_support::PathUtf8(deep / ("svcplayback" + suffix));
  ASSERT_GT(deepPath.size(), 300u);
  FakeModule deepModule(FakeModule::ByPath{}, deepPath);
  ASSERT_TRUE(deepModule.ok()) << deepModule.LoadError();
  auto deepShell = Shell(deepPath, PlaybackServiceGuid);
  ASSERT_NE(deepShell->GetService(), nullptr);
  EXPECT_EQ(deepModule.Count(kFakeCountCreateService), 1);
  deepShell.reset();
#endif
  shell.reset();
  store_.FreeAll();
}

// Through the whole manager: a parameter object that the host keeps after the manager
// is gone keeps its module library loaded until destroyParam has run.
TEST(ShellParameterLifetime, AParameterKeptAfterTheManagerKeepsItsLibraryUntilDestroyed) {
  std::shared_ptr<IServiceParam> param;
  {
    FakeModule engine("svcengine");
    ASSERT_TRUE(engine.ok()) << engine.LoadError();
    engine.SetEventHook(&EventLog::Hook, nullptr);
    EventLog::Get().Take();

    ManagerScope manager;
    IServiceCfg* cfg = manager.mgr()->GetServiceCfg();
    ASSERT_NE(cfg, nullptr);
    cfg->Insert("NoGPUEncodeTest", "1");
    manager.mgr()->Init(fake_module::ModulesDir().c_str());
    param = manager.mgr()->GetServiceParam(EngineServiceGuid);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param.get(), engine.LastParam());
    std::shared_ptr<IService> service = manager.mgr()->GetService(EngineServiceGuid);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(engine.LastAppliedParam(), param.get());
    service.reset();
    manager.UnInit();
    ASSERT_EQ(ZOLServiceMrgAcqire(), nullptr);
    engine.Unload();  // the test's own load goes too
  }
  // The manager, its shells and its store are gone; only the parameter's deleter still
  // holds the library.
  EXPECT_EQ(EventLog::Get().Take(), (Lines{"destroyService"}));
  param.reset();
  Lines events = EventLog::Get().Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "destroyParam");
  // Builds that keep libraries mapped never report the unload.
  if (events.size() > 1) {
    EXPECT_EQ(events, (Lines{"destroyParam", "unload"}));
  }
}

}  // namespace
}  // namespace service
