// ZOLServiceMrgQueryStatus as a host uses it: every state and every failure produced by
// real module libraries (the fake modules, the loading fixtures, the stamped fixtures of
// this folder and files the tests write), the caller-sized structure, bad arguments, the
// module interface stamp, and the version of the library.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service/manager/hosting/shell_status.h"
#include "service/platform/os/os.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/manager_scope.h"
#include "tests/support/test_paths.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using fake_module::CallActions;
using fake_module::FakeModule;
using testing_support::LogCapture;
using testing_support::ManagerScope;
using testing_support::PathUtf8;
using testing_support::Position;
using testing_support::TempDir;

// Gives the int32_t that ServiceStatus stores for a state, so each EXPECT_EQ compares like with
// like; constexpr lets it appear inside constant case tables.
constexpr int32_t kState(ServiceState state) { return static_cast<int32_t>(state); }
constexpr int32_t kFailure(ServiceFailure failure) { return static_cast<int32_t>(failure); }

// Zero-fills a full ServiceStatus and sets its size to the whole structure, so every field is
// asked for. A call that does not return 0 is recorded as a test failure tagged with the key, but
// the structure is still returned so the caller's field checks also run.
ServiceStatus Query(const char* key) {
  ServiceStatus status{};
  status.size = sizeof status;
  EXPECT_EQ(ZOLServiceMrgQueryStatus(key, &status), 0) << key;
  return status;
}

// Renders the fields that explain a state on one line for failure messages; the two text fields
// are read as C strings, which holds because Query zero-fills them before the call.
std::string Describe(const ServiceStatus& status) {
  return "state " + std::to_string(status.state) + " failure " + std::to_string(status.failure) +
         " code " + std::to_string(status.platformCode) + " text [" + status.platformText +
         "] path [" + status.modulePath + "]";
}

// A manager brought up with its modules in `folder`, for the length of a scope.
class Manager {
 public:
  // scope_ is built before the body runs, so it already holds a manager when mgr_ is taken from
  // it; the config entry goes in before Init, in the order the other tests use too.
  explicit Manager(const std::string& folder) {
    mgr_ = scope_.mgr();
    mgr_->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr_->Init(folder.c_str());
  }
  // Lets tests reach the full manager interface while scope_ keeps ownership; the pointer is only
  // borrowed.
  IServiceMgrEx* operator->() const { return mgr_; }
  void UnInit() { scope_.UnInit(); }

 private:
  // Owns the manager for the length of the enclosing scope; mgr_ must not be used after it is
  // gone.
  ManagerScope scope_;
  IServiceMgrEx* mgr_ = nullptr;
};

// Builds the path a module file is expected at; the tests compare status.modulePath with it byte
// for byte, so the '/' joining and the platform suffix must match what the manager reports. For
// folder "/tmp/x" and base "svcengine" it gives "/tmp/x/svcengine" followed by os::kModuleSuffix.
std::string ModuleFile(const std::string& folder, const char* base) {
  return folder + "/" + base + os::kModuleSuffix;
}

// ---- Arguments and the caller's size ------------------------------------------------------

TEST(StatusQuery, BadArgumentsAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    const char* key;
    bool withStatus;
    uint32_t size;
  };
  // One case for each argument the query must refuse before writing: no key, no output structure,
  // and a declared size of zero or one byte short of the minimum, the largest size still refused.
  const Case cases[] = {
      {"null key", nullptr, true, sizeof(ServiceStatus)},
      {"null status", PlaybackServiceGuid, false, 0},
      {"size 0", PlaybackServiceGuid, true, 0},
      {"size below state and failure", PlaybackServiceGuid, true, kServiceStatusMinimumSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceStatus status;
    // Every byte is set to 0xAB so that any byte the query writes would differ from the copy in
    // `before`; the size is set afterwards so the case's own size is what the query sees.
    std::memset(&status, 0xAB, sizeof status);
    status.size = c.size;
    ServiceStatus before = status;
    // With withStatus false the query gets a null pointer; every case must return -1.
    EXPECT_EQ(ZOLServiceMrgQueryStatus(c.key, c.withStatus ? &status : nullptr), -1);
    // The whole structure is compared, including the size field the caller set.
    EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
  }
}

// Each field as the query writes it: where it starts and how long it is.
struct Field {
  std::size_t offset;
  std::size_t size;
};
// The loop below keeps the end of the last listed field that fits, so this list must run in the
// structure's own order for that end to be the furthest one.
const Field kFields[] = {
    {offsetof(ServiceStatus, state), sizeof(ServiceStatus::state)},
    {offsetof(ServiceStatus, failure), sizeof(ServiceStatus::failure)},
    {offsetof(ServiceStatus, liveSessions), sizeof(ServiceStatus::liveSessions)},
    {offsetof(ServiceStatus, hasParam), sizeof(ServiceStatus::hasParam)},
    {offsetof(ServiceStatus, platformCode), sizeof(ServiceStatus::platformCode)},
    {offsetof(ServiceStatus, moduleInterfaceVersion),
     sizeof(ServiceStatus::moduleInterfaceVersion)},
    {offsetof(ServiceStatus, modulePath), sizeof(ServiceStatus::modulePath)},
    {offsetof(ServiceStatus, platformText), sizeof(ServiceStatus::platformText)},
};

TEST(StatusQuery, AnOlderSmallerStructureGetsTheFieldsItHasAndNoByteMore) {
  // An empty folder makes the engine request fail with a path and platform text filled in, so
  // there are non-zero bytes that a truncation could visibly damage.
  TempDir folder("svcmgr-status-size");  // empty: the module file is missing
  Manager mgr(folder.Utf8());
  EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
  const ServiceStatus full = Query(EngineServiceGuid);
  // The asserts make sure both text fields have content; with empty texts, a cut that went wrong
  // would not show.
  ASSERT_EQ(full.state, kState(ServiceState::kFailed)) << Describe(full);
  ASSERT_NE(full.modulePath[0], '\0');
  ASSERT_NE(full.platformText[0], '\0');

  // A host's structure inside a larger buffer: what lies past its size must stay as it was.
  constexpr std::size_t kBuffer = sizeof(ServiceStatus) + 64;
  for (const uint32_t size : {12u, 13u, 16u, 27u, 28u, 100u, 547u, 548u, 1059u, 1060u, 1100u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<unsigned char> buffer(kBuffer, 0xAB);
    // Only the leading size word is set; every other byte of the buffer keeps the 0xAB fill.
    std::memcpy(buffer.data(), &size, sizeof size);
    ASSERT_EQ(ZOLServiceMrgQueryStatus(EngineServiceGuid,
                                       reinterpret_cast<ServiceStatus*>(buffer.data())),
              0);
    // written starts just past the caller's own size word. Each field that ends at or before
    // `size` moves it to that field's end; a field that `size` cuts through adds nothing, so
    // written stays at the end of the field before it.
    std::size_t written = sizeof(uint32_t);
    for (const Field& field : kFields) {
      if (field.offset + field.size <= size) written = field.offset + field.size;
    }
    // Bytes from 4 up to written must be exactly those of the full-size answer.
    EXPECT_EQ(std::memcmp(buffer.data() + 4, reinterpret_cast<const unsigned char*>(&full) + 4,
                          written - 4),
              0);
    // Everything after written, including the 64 spare bytes past the full structure, must still
    // be the fill byte.
    for (std::size_t at = written; at < kBuffer; ++at) {
      ASSERT_EQ(buffer[at], 0xAB) << "byte " << at << " written";
    }
  }
}

// CopyUtf8's capacity counts the terminating zero, and a cut never splits a multi-byte character.
// Traced: "a" plus a 2-byte é in capacity 3 leaves room for 2 bytes and the end, and é would need
// both bytes, so only "a" is kept; in capacity 4 all 3 bytes and the end fit.
TEST(StatusQuery, TextsAreCutOnACharacterBoundaryAndAlwaysEnded) {
  struct Case {
    const char* text;
    std::size_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 8, "abc"},
      {"abc", 3, "ab"},
      {"abc", 1, ""},
      {"a\xC3\xA9", 3, "a"},          // a, e acute (2 bytes): the second cannot fit
      {"a\xC3\xA9", 4, "a\xC3\xA9"},  // exactly fits with its end
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},  // two euro signs (3 bytes each)
      {"x\xF0\x9F\x98\x80y", 5, "x"},                   // a 4-byte character that does not fit
      {"x\xF0\x9F\x98\x80y", 6, "x\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.capacity));
    // Four '#' bytes past the capacity show any write beyond it; the loop below checks every byte
    // from the capacity onward.
    std::vector<char> buffer(c.capacity + 4, '#');
    CopyUtf8(c.text, buffer.data(), c.capacity);
    EXPECT_STREQ(buffer.data(), c.expected);
    for (std::size_t at = c.capacity; at < buffer.size(); ++at) EXPECT_EQ(buffer[at], '#');
  }
}

TEST(StatusQuery, TheLoadedLibrarysVersionIsTheHeadersOfItsBuild) {
  // Compares what the loaded library reports at run time with the macros this test was compiled
  // against.
  EXPECT_EQ(ZOLServiceMrgVersion(), static_cast<uint32_t>(SERVICE_MGR_VERSION));
  EXPECT_STREQ(ZOLServiceMrgVersionString(), SERVICE_MGR_VERSION_STRING);
}

// ---- States -----------------------------------------------------------------------------

TEST(StatusQuery, NoManagerNotInTableAndNotRequested) {
  // With no manager at all a known key reports kFailed with kNoManager, while an unknown key is
  // still kNotInTable.
  EXPECT_EQ(Query(PlaybackServiceGuid).failure, kFailure(ServiceFailure::kNoManager));
  EXPECT_EQ(Query(PlaybackServiceGuid).state, kState(ServiceState::kFailed));
  EXPECT_EQ(Query("no-such-key").state, kState(ServiceState::kNotInTable));
  // Keys are compared byte for byte.
  std::string lower = PlaybackServiceGuid;
  // Casting to unsigned char keeps std::tolower defined for bytes above 127; the lowered copy
  // tests that keys are matched case-sensitively.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  {
    // A manager without Init knows the key but has no module path for it yet.
    ManagerScope scope;  // a manager, no Init yet
    EXPECT_EQ(Query(PlaybackServiceGuid).state, kState(ServiceState::kNotRequested));
    EXPECT_EQ(Query(PlaybackServiceGuid).modulePath[0], '\0');
    scope.mgr()->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    scope.mgr()->Init(fake_module::ModulesDir().c_str());
    const ServiceStatus status = Query(PlaybackServiceGuid);
    EXPECT_EQ(status.state, kState(ServiceState::kNotRequested));
    EXPECT_EQ(status.failure, kFailure(ServiceFailure::kNone));
    // After Init the path is known before anything has been requested.
    EXPECT_EQ(std::string(status.modulePath), fake_module::ModulePath("svcplayback"));
    EXPECT_EQ(Query(lower.c_str()).state, kState(ServiceState::kNotInTable));
    // The empty key is treated like any other unknown key.
    EXPECT_EQ(Query("").state, kState(ServiceState::kNotInTable));
  }
  // Once the scope has ended, queries report kNoManager again.
  EXPECT_EQ(Query(PlaybackServiceGuid).failure, kFailure(ServiceFailure::kNoManager));
}

TEST(StatusQuery, LiveWithSessionsAndParamThenReleasedThenFailedThenLiveAgain) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  Manager mgr(fake_module::ModulesDir());

  // A parameter request alone leaves the state at kNotRequested and only sets hasParam.
  ASSERT_NE(mgr->GetServiceParam(PlaybackServiceGuid), nullptr);
  ServiceStatus status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kNotRequested)) << Describe(status);
  EXPECT_EQ(status.hasParam, 1);

  // The first service request makes the state kLive with no sessions yet.
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kLive)) << Describe(status);
  EXPECT_EQ(status.liveSessions, 0);
  EXPECT_EQ(std::string(status.modulePath), module.path());
  // Sessions made through the shared and the raw call are both counted.
  std::shared_ptr<ISession> first = service->CreateSessionShared(nullptr);
  ISession* second = service->CreateSession(nullptr);
  EXPECT_EQ(Query(PlaybackServiceGuid).liveSessions, 2);
  // Another key of the same module: its own state.
  EXPECT_EQ(Query(PlaybackServiceGuid2).state, kState(ServiceState::kNotRequested));

  // Idle release keeps a service with sessions.
  mgr->ReleaseIdleServices();
  EXPECT_EQ(Query(PlaybackServiceGuid).state, kState(ServiceState::kLive));
  // The raw session is ended through DestroySession and the shared one by dropping it; the count
  // then falls to 0.
  EXPECT_EQ(service->DestroySession(second), 0);
  first.reset();
  EXPECT_EQ(Query(PlaybackServiceGuid).liveSessions, 0);
  // The test drops its own pointer before asking for idle release, and only then is the state
  // kReleased; hasParam stays 1.
  service.reset();
  mgr->ReleaseIdleServices();
  status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kReleased)) << Describe(status);
  EXPECT_EQ(status.liveSessions, 0);
  EXPECT_EQ(status.hasParam, 1);

  // A failure after a success: the last request is what the status shows.
  FakeModuleConfig failing;
  // createService is made to return null, so the next request fails with kCreateServiceFailed,
  // replacing the earlier kReleased.
  failing.createServiceNull = 1;
  module.Configure(failing);
  EXPECT_EQ(mgr->GetService(PlaybackServiceGuid), nullptr);
  status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kFailed)) << Describe(status);
  EXPECT_EQ(status.failure, kFailure(ServiceFailure::kCreateServiceFailed));

  // Reset restores the module's default behaviour; the next request is live again and the failure
  // is cleared.
  module.Reset();
  service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kLive)) << Describe(status);
  EXPECT_EQ(status.failure, kFailure(ServiceFailure::kNone));
}

TEST(StatusQuery, LoadingWhileTheModuleIsMadeSeenFromItsOwnAndAnotherThread) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  Manager mgr(fake_module::ModulesDir());
  CallActions actions;
  module.SetCallHook(&CallActions::Hook, &actions);
  ServiceStatus fromModule{};
  ServiceStatus fromOther{};
  actions.On("createService", [&] {
    fromModule = Query(PlaybackServiceGuid);
    // The request holds the shell's lock here: a query that waited for it would never
    // come back.
    testing_support::WithinBound("a query while the module is made",
                                 [&] { fromOther = Query(PlaybackServiceGuid); });
  });
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  // Unhooked before any ASSERT can return, since returning would destroy `actions` while the
  // module still calls the hook.
  module.SetCallHook(nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // Both the query made from inside createService and the one made from another thread see
  // kLoading.
  EXPECT_EQ(fromModule.state, kState(ServiceState::kLoading)) << Describe(fromModule);
  EXPECT_EQ(fromOther.state, kState(ServiceState::kLoading)) << Describe(fromOther);
  EXPECT_EQ(Query(PlaybackServiceGuid).state, kState(ServiceState::kLive));
}

// ---- Failures of a module that loads ----------------------------------------------------

TEST(StatusQuery, EachWayAModuleThatLoadsCanFail) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  const std::string key = PlaybackServiceGuid;
  const FakeRecordSpec otherKey[] = {{PlaybackServiceGuid2, "playback", kFakeAllEntries}};
  const FakeRecordSpec noCreate[] = {
      {PlaybackServiceGuid, "playback", kFakeAllEntries & ~kFakeCreateService}};
  const FakeRecordSpec noNick[] = {{PlaybackServiceGuid, nullptr, kFakeAllEntries}};
  struct Case {
    const char* name;
    FakeModuleConfig config;
    bool paramFirst;  // GetServiceParam before GetService
    bool askItself;   // createService asks for its own key
    int32_t state;
    int32_t failure;
  };
  // Builds a FakeModuleConfig by handing a default one to a shaping lambda, so each case fits into
  // one initialiser.
  auto config = [](auto&& shape) {
    FakeModuleConfig c;
    shape(c);
    return c;
  };
  const int32_t failed = kState(ServiceState::kFailed);
  const Case cases[] = {
      {"no records", config([](FakeModuleConfig& c) {
         // A null record array with a non-zero count.
         c.nullArray = 1;
         c.recordCount = 3;
       }),
       false, false, failed, kFailure(ServiceFailure::kEntryFailed)},
      {"no record for the key", config([&](FakeModuleConfig& c) {
         c.records = otherKey;
         c.recordCount = 1;
       }),
       false, false, failed, kFailure(ServiceFailure::kNoRecord)},
      {"the key's record without createService", config([&](FakeModuleConfig& c) {
         c.records = noCreate;
         c.recordCount = 1;
       }),
       false, false, failed, kFailure(ServiceFailure::kRecordIncomplete)},
      {"the key's record without nick", config([&](FakeModuleConfig& c) {
         c.records = noNick;
         c.recordCount = 1;
       }),
       false, false, failed, kFailure(ServiceFailure::kRecordIncomplete)},
      {"createService gives nothing", config([](FakeModuleConfig& c) { c.createServiceNull = 1; }),
       false, false, failed, kFailure(ServiceFailure::kCreateServiceFailed)},
      {"init refused, then nothing made", config([](FakeModuleConfig& c) {
         // A refused init is reported only when nothing gets made afterwards; the next case, whose
         // service is made anyway, is live with no failure.
         c.initResult = 0;
         c.createServiceNull = 1;
       }),
       false, false, failed, kFailure(ServiceFailure::kInitRefused)},
      {"init refused, served anyway", config([](FakeModuleConfig& c) { c.initResult = 0; }), false,
       false, kState(ServiceState::kLive), kFailure(ServiceFailure::kNone)},
      {"parameter object refused", config([](FakeModuleConfig& c) { c.applyParamResult = 0; }),
       true, false, failed, kFailure(ServiceFailure::kParamRefused)},
      {"asked for itself, then nothing made",
       config([](FakeModuleConfig& c) { c.createServiceNull = 1; }), false, true, failed,
       kFailure(ServiceFailure::kRecursiveRequest)},
      {"asked for itself, made anyway", FakeModuleConfig(), false, true,
       kState(ServiceState::kLive), kFailure(ServiceFailure::kNone)},
  };
  // Each case resets the module and brings up a fresh manager, so no state carries over from the
  // case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.Reset();
    module.Configure(c.config);
    Manager mgr(fake_module::ModulesDir());
    CallActions actions;
    module.SetCallHook(&CallActions::Hook, &actions);
    bool refused = false;
    // The nested request for the same key, made from inside createService, must come back null;
    // the outer request then decides the final state.
    if (c.askItself) {
      actions.On("createService", [&] { refused = mgr->GetService(key.c_str()) == nullptr; });
    }
    std::shared_ptr<IServiceParam> param;
    if (c.paramFirst) param = mgr->GetServiceParam(key.c_str());
    std::shared_ptr<IService> service = mgr->GetService(key.c_str());
    module.SetCallHook(nullptr, nullptr);
    EXPECT_EQ(service != nullptr, c.state == kState(ServiceState::kLive));
    EXPECT_EQ(refused, c.askItself);
    const ServiceStatus status = Query(key.c_str());
    EXPECT_EQ(status.state, c.state) << Describe(status);
    EXPECT_EQ(status.failure, c.failure) << Describe(status);
    // These failures come from a module that loaded, so no platform code or text is expected.
    EXPECT_EQ(status.platformCode, 0);
    EXPECT_STREQ(status.platformText, "");
    EXPECT_EQ(status.moduleInterfaceVersion, 0u);
    EXPECT_EQ(std::string(status.modulePath), module.path());
  }
  // Left at its defaults for the tests that follow.
  module.Reset();
}

TEST(StatusQuery, AParameterRequestThatFailsAloneLeavesTheStateAsItWas) {
  FakeModule module("svcplayback");
  ASSERT_TRUE(module.ok()) << module.LoadError();
  FakeModuleConfig config;
  // Only the parameter object fails; the service itself can still be made.
  config.createParamNull = 1;
  module.Configure(config);
  Manager mgr(fake_module::ModulesDir());
  EXPECT_EQ(mgr->GetServiceParam(PlaybackServiceGuid), nullptr);
  ServiceStatus status = Query(PlaybackServiceGuid);
  EXPECT_EQ(status.state, kState(ServiceState::kNotRequested)) << Describe(status);
  // The failed parameter request leaves the state as it was and hasParam at 0.
  EXPECT_EQ(status.hasParam, 0);
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  // A parameter request that fails after the service is live leaves the state at kLive.
  EXPECT_EQ(mgr->GetServiceParam(PlaybackServiceGuid), nullptr);
  EXPECT_EQ(Query(PlaybackServiceGuid).state, kState(ServiceState::kLive));
  module.Reset();
}

// ---- Files that do not load -------------------------------------------------------------

// An ELF shared object's header for a machine other than this one's: a library of
// another platform, wherever the test runs.
std::string ForeignElfHeader() {
  // 64 bytes: only the identity bytes, the type and the machine are set, and the rest stay zero.
  std::string header(64, '\0');
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(&header[0], ident, sizeof ident);
  header[16] = 3;  // ET_DYN
#if defined(__aarch64__)
  header[18] = 62;  // x86-64
#else
  header[18] = static_cast<char>(183);  // AArch64
#endif
  return header;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Binary mode writes the bytes exactly as given, with no newline translation on Windows.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(StatusQuery, EachWayAModuleFileCanFailToLoad) {
  struct Case {
    const char* name;
    std::string folder;  // empty: a fresh temporary folder, prepared by `prepare`
    const char* base;
    const char* key;
    // Called, when set, on the module's path before the manager is brought up.
    void (*prepare)(const fs::path& module);
    int32_t failure;
  };
  const Case cases[] = {
    {"no file", "", "svcengine", EngineServiceGuid, nullptr,
     kFailure(ServiceFailure::kFileMissing)},
    {"a folder in its place", "", "svcengine", EngineServiceGuid,
     [](const fs::path& module) { fs::create_directory(module); },
     kFailure(ServiceFailure::kFileMissing)},
    {"a text file", "", "svcengine", EngineServiceGuid,
     [](const fs::path& module) { WriteFile(module, "not a library\n"); },
     kFailure(ServiceFailure::kNotALibrary)},
    {"a library of another machine", "", "svcengine", EngineServiceGuid,
     [](const fs::path& module) { WriteFile(module, ForeignElfHeader()); },
     kFailure(ServiceFailure::kNotALibrary)},
    {"a library without the entry", "", "svcengine", EngineServiceGuid,
     [](const fs::path& module) {
       // A copy of a real library that lacks the entry point, so the file loads but the entry is
       // not found.
       fs::copy_file(fs::u8path(fake_module::NoEntryModulePath()), module);
     },
     kFailure(ServiceFailure::kNoEntry)},
#if defined(_WIN32)
    {"a library whose initialisation fails",
     PathUtf8(fs::u8path(STATUS_FIXTURES_DIR) / "failing_init"), "svcengine", EngineServiceGuid,
     nullptr, kFailure(ServiceFailure::kLoadFailed)},
#else
    {"a damaged library of this machine", "", "svcengine", EngineServiceGuid,
     [](const fs::path& module) {
       // The first 100 bytes of a real library of this machine: a proper start, cut short.
       std::ifstream in(fs::u8path(fake_module::ModulePath("svcplayback")), std::ios::binary);
       std::string head(100, '\0');
       in.read(&head[0], static_cast<std::streamsize>(head.size()));
       WriteFile(module, head);
     },
     kFailure(ServiceFailure::kLoadFailed)},
#endif
    {"a dependency found nowhere", PathUtf8(fs::u8path(STATUS_LOADING_FIXTURES_DIR) / "missing"),
     "svccache", CacheServiceGuid, nullptr, kFailure(ServiceFailure::kDependencyMissing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp("svcmgr-status-load");
    // A case with a fixture folder uses it as given; the temporary folder is then left unused.
    const std::string folder = c.folder.empty() ? temp.Utf8() : c.folder;
    const std::string path = ModuleFile(folder, c.base);
    // The file is put in place before the manager is made, so it already exists when the manager
    // is brought up.
    if (c.prepare != nullptr) c.prepare(fs::u8path(path));
    Manager mgr(folder);
    EXPECT_EQ(mgr->GetService(c.key), nullptr);
    const ServiceStatus status = Query(c.key);
    EXPECT_EQ(status.state, kState(ServiceState::kFailed)) << Describe(status);
    EXPECT_EQ(status.failure, c.failure) << Describe(status);
    EXPECT_EQ(std::string(status.modulePath), path);
    // For kNoEntry the file itself loaded, so there is no failed load for the platform to
    // describe.
    if (c.failure != kFailure(ServiceFailure::kNoEntry)) {
      // The platform's own words for the failed load (and on Windows its code).
      EXPECT_NE(status.platformText[0], '\0') << Describe(status);
#if defined(_WIN32)
      EXPECT_NE(status.platformCode, 0) << Describe(status);
#endif
    }
#if defined(_WIN32)
    if (c.failure == kFailure(ServiceFailure::kDependencyMissing)) {
      EXPECT_EQ(status.platformCode, 126) << Describe(status);  // ERROR_MOD_NOT_FOUND
    }
    if (c.failure == kFailure(ServiceFailure::kLoadFailed)) {
      EXPECT_EQ(status.platformCode, 1114) << Describe(status);  // ERROR_DLL_INIT_FAILED
    }
#endif
    // A parameter request that cannot load the module fails the same way.
    EXPECT_EQ(mgr->GetServiceParam(c.key), nullptr);
    // The parameter request reports the same failure as the service request.
    EXPECT_EQ(Query(c.key).failure, c.failure);
  }
}

// ---- The module interface stamp ---------------------------------------------------------

#if !defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
// Sanitizer builds never unload a library, so only other builds can watch it go.
bool LoadedNow(const std::string& path) {
#if defined(_WIN32)
  // GetModuleHandleW finds a library that is already loaded by its full path, without adding a
  // reference.
  const os::Result<std::wstring> wide = os::Utf8ToWide(path);
  return wide && GetModuleHandleW(wide.value().c_str()) != nullptr;
#else
  // RTLD_NOLOAD returns a handle only if the library is already loaded, but that handle counts as
  // a reference, so it is closed again at once.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}
#endif

TEST(StatusQuery, AModuleStampedWithAnotherMajorIsRefusedOthersLoad) {
  struct Case {
    const char* fixture;  // a folder of STATUS_FIXTURES_DIR holding svcengine
    bool refused;
  };
  // Only a different major version is refused; a newer minor version and a missing stamp both
  // load.
  const Case cases[] = {{"other_major", true}, {"newer_minor", false}, {"unstamped", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string folder = PathUtf8(fs::u8path(STATUS_FIXTURES_DIR) / c.fixture);
    const std::string path = ModuleFile(folder, "svcengine");
    Manager mgr(folder);
    LogCapture log;
    std::shared_ptr<IService> service = mgr->GetService(EngineServiceGuid);
    const ServiceStatus status = Query(EngineServiceGuid);
    // The exact refusal line expected for this fixture's path.
    const std::string line = Position(logpos::kShellInterfaceVersion) + " dll[" + path +
                             "] interface version[2.0] manager[1.0] not loaded";
    if (c.refused) {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(status.state, kState(ServiceState::kFailed)) << Describe(status);
      EXPECT_EQ(status.failure, kFailure(ServiceFailure::kInterfaceVersion));
      EXPECT_EQ(status.moduleInterfaceVersion, 20000u);
      EXPECT_EQ(std::string(status.modulePath), path);
      // The one line of the refusal, at level 6, after the load; nothing of the entry.
      const std::vector<testing_support::LogLine> lines = log.Lines();
      // The refusal is the last line logged for the request.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().text, line);
      EXPECT_EQ(lines.back().level, 6);
      // No line about missing functions or an undescribed service shows up, which shows the check
      // happens before the entry is used.
      EXPECT_EQ(log.Matching("Required function").size(), 0u);
      EXPECT_EQ(log.Matching(Position(logpos::kShellServiceNotDescribed)).size(), 0u);
#if !defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
      // The refused library has been unloaded again.
      EXPECT_FALSE(LoadedNow(path)) << "the refused library is still loaded";
#endif
      // Asked again: loaded, checked and refused again.
      log.Clear();
      EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
      EXPECT_EQ(log.Count(line), 1);
    } else {
      ASSERT_NE(service, nullptr);
      EXPECT_STREQ(service->GetNick(), "engine");
      EXPECT_EQ(status.state, kState(ServiceState::kLive)) << Describe(status);
      // A module that loads produces no interface-version line.
      EXPECT_EQ(log.Matching(Position(logpos::kShellInterfaceVersion)).size(), 0u);
    }
  }
}

TEST(StatusQuery, ModulesOfTheEntryMacroCarryTheHeadersStamp) {
  FakeModule module("svcplayback");  // declared with SERVICE_MODULE_ENTRY
  ASSERT_TRUE(module.ok()) << module.LoadError();
  // Loads the library again by the same path; the manager's own load is not disturbed, and
  // FreeLibraryHandle below gives back this extra reference.
  os::LoadResult again = os::LoadLibraryUtf8(module.path());
  ASSERT_TRUE(again.ok());
  const void* stamp = os::FindSymbol(again.value(), "ServiceModuleInterfaceVersion");
  ASSERT_NE(stamp, nullptr);
  uint32_t version = 0;
  // The stamp is copied out with memcpy instead of being read through a cast pointer, so nothing
  // is assumed about the symbol's alignment.
  std::memcpy(&version, stamp, sizeof version);
  EXPECT_EQ(version, static_cast<uint32_t>(SERVICE_MODULE_INTERFACE_VERSION));
  os::FreeLibraryHandle(again.value());
}

}  // namespace
}  // namespace service
